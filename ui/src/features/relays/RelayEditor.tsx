import { Eye, EyeOff } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button, Field, Input, ModalDialog, UnsavedChangesDialog } from "@/controls";
import { AccountLoginBlock } from "@/features/accounts/AccountLoginBlock";
import {
  type AccountProvider,
  PROVIDER_NAMES,
  type SavedRelay,
} from "@/features/accounts/commands";
import { useFeatureDraft } from "@/frame/navigation";
import { reportFailure } from "@/frame/service";
import { customRelayApi, type RelaySummary } from "./commands";
import { MAX_NAME_CHARACTERS, nameLength, nameProblem } from "./nameRules";
import { type RelayService, relayKeyOf, relayLabel } from "./relay";
import { RelayModelEditor } from "./RelayModelEditor";
import { injectionOf, readRelayMode, saveRelayInjection, useRelaySetting } from "./settings";
import { useI18n } from "./texts";

export type AccessMethod = "api_key" | AccountProvider;

interface RelayEditorProps {
  /** None adds a relay. */
  relay: RelayService | null;
  method: AccessMethod;
  busy: boolean;
  serviceActive: boolean;
  /** `label` names the saved relay: its label, or the address entered when it is not listed. */
  onSaved(saved: { id: string; summary: RelaySummary; label: string }): void;
  onClose(): void;
}

/** Adds or edits one relay: by its address and key, or by signing an account in. */
export function RelayEditor({
  relay,
  method,
  busy,
  serviceActive,
  onSaved,
  onClose,
}: RelayEditorProps) {
  const { t } = useI18n();
  const initial = {
    name: relay?.name ?? (method === "api_key" ? "" : PROVIDER_NAMES[method]),
    baseUrl: relay?.baseUrl ?? "",
    websiteUrl: relay?.websiteUrl ?? "",
  };
  const [fields, setFields] = useState(initial);
  const mode = useRelaySetting(readRelayMode);
  const [initialModels] = useState(() => {
    const entry = relay ? injectionOf(relayKeyOf(relay)) : null;
    return {
      enabled: entry?.enabled ?? false,
      customModels: entry?.customModels ?? [],
      modelReasoning: entry?.modelReasoning ?? {},
    };
  });
  const [models, setModels] = useState(initialModels);
  const [apiKey, setApiKey] = useState("");
  const [keyTyped, setKeyTyped] = useState(false);
  const [keyShown, setKeyShown] = useState(false);
  const [keyError, setKeyError] = useState<string | null>(null);
  const [keyLoading, setKeyLoading] = useState(method === "api_key" && !!relay?.hasApiKey);
  const [loginBusy, setLoginBusy] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [askDiscard, setAskDiscard] = useState(false);
  const typed = useRef(false);

  useEffect(() => {
    if (method !== "api_key" || !relay?.hasApiKey) return;
    let current = true;
    customRelayApi
      .readSecret(relay.id)
      .then(
        (secret) => current && !typed.current && setApiKey(secret.apiKey),
        () => {},
      )
      .finally(() => current && setKeyLoading(false));
    return () => void (current = false);
  }, [relay, method]);

  const retired = method !== "api_key" && method !== "chatgpt";
  const showModels = !retired && (method === "api_key" || !!relay);
  const problem = nameProblem(fields.name);
  const nameBad = !!problem || !fields.name.trim();
  const locked = busy || saving || loginBusy;
  const dirty =
    keyTyped ||
    fields.name !== initial.name ||
    fields.baseUrl !== initial.baseUrl ||
    fields.websiteUrl !== initial.websiteUrl ||
    JSON.stringify(models) !== JSON.stringify(initialModels);

  useFeatureDraft(dirty, locked);

  function close() {
    if (locked) return;
    if (dirty) setAskDiscard(true);
    else onClose();
  }

  /** Both a key's save and an account's sign-in end here: the models go with the saved relay. */
  function finish(saved: { id: string; summary: RelaySummary }) {
    const stored = saved.summary.services.find((service) => service.id === saved.id);
    if (stored) saveRelayInjection(relayKeyOf(stored), models);
    onSaved({ ...saved, label: stored ? relayLabel(stored) : fields.baseUrl });
  }

  async function save() {
    setSaving(true);
    setError(null);
    try {
      const key = apiKey.trim();
      const saved = await customRelayApi.save({
        id: relay?.id,
        name: fields.name,
        baseUrl: fields.baseUrl,
        apiKey: key || undefined,
        websiteUrl: fields.websiteUrl,
      });
      finish(saved);
    } catch (failure) {
      setError(reportFailure(failure, { path: "customRelay.save" }));
    } finally {
      setSaving(false);
    }
  }

  const nameHint =
    problem === "tooManyCharacters"
      ? t("customRelay.nameTooManyChars", { max: MAX_NAME_CHARACTERS })
      : problem === "tooLong"
        ? t("customRelay.nameTooLong")
        : t("customRelay.nameRule");
  const set = (name: keyof typeof fields) => (event: { target: { value: string } }) =>
    setFields((old) => ({ ...old, [name]: event.target.value }));
  const canSave = !retired && (method === "api_key" || !!relay);

  return (
    <ModalDialog
      width={showModels ? "wide" : "medium"}
      title={relay ? t("customRelay.editService") : t("customRelay.addService")}
      dismissDisabled={locked}
      onClose={close}
      actions={
        <>
          <Button variant="outline" disabled={locked} onClick={close}>
            {t("customRelay.cancel")}
          </Button>
          {canSave && (
            <Button
              busy={saving}
              disabled={locked || nameBad || !fields.baseUrl.trim()}
              onClick={save}
            >
              {t("customRelay.save")}
            </Button>
          )}
        </>
      }
    >
      <div className="space-y-4">
        <p className="text-xs text-muted-foreground">
          {method === "api_key" ? "API Key" : `${PROVIDER_NAMES[method]} · OAuth`}
        </p>
        <Field
          label={t("customRelay.name")}
          error={problem ? nameHint : null}
          hint={nameHint}
          count={t("customRelay.nameCount", {
            count: nameLength(fields.name),
            max: MAX_NAME_CHARACTERS,
          })}
        >
          <Input
            data-autofocus
            value={fields.name}
            maxLength={64}
            placeholder={t("customRelay.namePlaceholder")}
            disabled={locked || retired}
            onChange={set("name")}
          />
        </Field>
        {method === "api_key" ? (
          <>
            <Field label={t("customRelay.website")}>
              <Input
                value={fields.websiteUrl}
                placeholder="https://relay.example.com"
                disabled={locked}
                onChange={set("websiteUrl")}
              />
            </Field>
            <Field label={t("customRelay.baseUrl")}>
              <Input
                value={fields.baseUrl}
                placeholder="https://api.relay.example.com/v1"
                disabled={locked}
                onChange={set("baseUrl")}
              />
            </Field>
            <Field label="API Key" error={keyError ?? undefined}>
              <div className="flex gap-2">
                <Input
                  type={keyShown ? "text" : "password"}
                  value={apiKey}
                  autoComplete="off"
                  placeholder={
                    keyLoading
                      ? t("customRelay.keyLoading")
                      : relay?.hasApiKey
                        ? t("customRelay.keySaved")
                        : "sk-..."
                  }
                  disabled={locked}
                  onChange={(event) => {
                    typed.current = true;
                    setKeyTyped(true);
                    setApiKey(event.target.value);
                  }}
                />
                <Button
                  variant="outline"
                  size="icon"
                  icon={keyShown ? EyeOff : Eye}
                  aria-label={keyShown ? t("customRelay.hideKey") : t("customRelay.showKey")}
                  onClick={() => setKeyShown(!keyShown)}
                />
              </div>
            </Field>
          </>
        ) : (
          <AccountLoginBlock
            provider={method}
            name={fields.name}
            serviceId={relay?.id}
            disabled={busy || nameBad}
            onBusyChange={setLoginBusy}
            onSaved={(saved: SavedRelay) =>
              finish({ id: saved.id, summary: saved.summary as RelaySummary })
            }
          />
        )}
        {method !== "api_key" && keyError && (
          <p role="alert" className="text-xs text-destructive">
            {keyError}
          </p>
        )}
        {showModels && (
          <>
            <RelayModelEditor
              relayId={relay?.id}
              baseUrl={fields.baseUrl}
              apiKey={apiKey}
              keyLoading={keyLoading}
              account={method !== "api_key"}
              value={models}
              onChange={setModels}
              onKeyError={setKeyError}
              disabled={locked}
              serviceActive={serviceActive}
            />
            <p className="text-xs text-muted-foreground">
              {mode === "inject"
                ? t("customRelay.modelsSaveHint")
                : t("customRelay.modelsExclusiveHint")}
            </p>
          </>
        )}
        {error && (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        )}
        {method === "api_key" && (
          <p className="text-xs text-muted-foreground">{t("customRelay.secureStorage")}</p>
        )}
      </div>
      {askDiscard && (
        <UnsavedChangesDialog onKeep={() => setAskDiscard(false)} onDiscard={onClose} />
      )}
    </ModalDialog>
  );
}
