import { Plus, RefreshCw, X } from "lucide-react";
import { useEffect, useState } from "react";
import { Button, IconButton, Input } from "@/controls";
import { reportFailure } from "@/frame/service";
import { customRelayApi } from "./commands";
import { useDefaultModels } from "./defaultModels";
import type { RelayInjection } from "./injection";
import { useI18n } from "./texts";

const FETCH_DELAY_MS = 700;
const SHOWN_MODELS = 30;

interface RelayModelEditorProps {
  relayId?: string;
  baseUrl: string;
  apiKey: string;
  /** An account relay lists its models through the local bridge. */
  account: boolean;
  value: Omit<RelayInjection, "modelReasoning">;
  onChange(value: Omit<RelayInjection, "modelReasoning">): void;
  disabled?: boolean;
}

/** Which of a relay's models go into Codex's model menu. */
export function RelayModelEditor(props: RelayModelEditorProps) {
  const { t } = useI18n();
  const { value, onChange, disabled } = props;
  const defaults = useDefaultModels();
  const [fetched, setFetched] = useState<string[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [manual, setManual] = useState("");
  const [refreshes, setRefreshes] = useState(0);
  const baseUrl = props.baseUrl.trim();
  const apiKey = props.apiKey.trim();
  const canFetch = props.account ? !!props.relayId : !!baseUrl && (!!apiKey || !!props.relayId);

  useEffect(() => {
    setFetched(null);
    setError(null);
    setLoading(canFetch);
    if (!canFetch) return;
    let current = true;
    const draft = props.account || !apiKey ? undefined : { baseUrl, apiKey };
    const timer = setTimeout(() => {
      customRelayApi
        .listModels(props.relayId, draft)
        .then(
          (answer) => {
            if (!current) return;
            if (answer.ok) setFetched(answer.models);
            else setError(answer.message);
          },
          (failure) => current && setError(reportFailure(failure, { path: "customRelay.models" })),
        )
        .finally(() => current && setLoading(false));
    }, FETCH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [props.relayId, props.account, baseUrl, apiKey, canFetch, refreshes]);

  const selected = new Set([
    ...(value.enabled ? (defaults.models ?? []) : []),
    ...value.customModels,
  ]);
  const add = (model: string) => {
    const name = model.trim();
    if (!name || disabled) return;
    if (selected.has(name)) return setError(t("providerModels.duplicate"));
    setError(null);
    onChange({ ...value, customModels: [...value.customModels, name] });
  };
  const remove = (model: string) =>
    onChange({ ...value, customModels: value.customModels.filter((name) => name !== model) });

  return (
    <section className="space-y-3 rounded-lg border p-3">
      <div className="flex items-center justify-between">
        <p className="font-medium">{t("customRelay.modelSettings")}</p>
        <Button
          variant="ghost"
          size="small"
          icon={RefreshCw}
          disabled={disabled || !canFetch || loading}
          onClick={() => setRefreshes(refreshes + 1)}
        >
          {t("customRelay.modelsRefresh")}
        </Button>
      </div>
      {loading && <p className="text-xs text-muted-foreground">{t("customRelay.modelsLoading")}</p>}
      {!canFetch && (
        <p className="text-xs text-muted-foreground">{t("customRelay.modelsCredentials")}</p>
      )}
      {error && <p className="text-xs text-destructive">{error}</p>}
      {fetched && (
        <>
          <p className="text-xs text-muted-foreground">
            {t("customRelay.modelsDetected", { n: fetched.length })}
          </p>
          <ul className="flex flex-wrap gap-1">
            {fetched.slice(0, SHOWN_MODELS).map((model) => (
              <li key={model}>
                <Button
                  variant="outline"
                  size="small"
                  icon={Plus}
                  aria-label={t("providerModels.addFor", { model })}
                  disabled={disabled || selected.has(model)}
                  onClick={() => add(model)}
                >
                  {model}
                </Button>
              </li>
            ))}
          </ul>
        </>
      )}
      <div className="flex gap-2">
        <Input
          aria-label={t("providerModels.manualName")}
          value={manual}
          placeholder="deepseek-flash"
          disabled={disabled}
          onChange={(event) => setManual(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) {
              add(manual);
              setManual("");
            }
          }}
        />
        <Button
          variant="outline"
          disabled={disabled || !manual.trim()}
          onClick={() => {
            add(manual);
            setManual("");
          }}
        >
          {t("providerModels.addRight")}
        </Button>
      </div>
      <div className="space-y-1">
        <p className="text-sm">
          {t("providerModels.selected")} · {selected.size}{" "}
          <span className="text-xs text-muted-foreground">{t("providerModels.menu")}</span>
        </p>
        <Button
          variant="ghost"
          size="small"
          disabled={disabled}
          onClick={() => onChange({ ...value, enabled: !value.enabled })}
        >
          {value.enabled ? t("providerModels.removeGroup") : t("providerModels.addGroup")}
        </Button>
        {value.enabled && (
          <p className="text-xs text-muted-foreground">
            {t("providerModels.group")}: {(defaults.models ?? []).join(", ")}
          </p>
        )}
        <ul className="space-y-1">
          {value.customModels.map((model) => (
            <li key={model} className="flex items-center justify-between text-sm">
              <span className="font-mono">{model}</span>
              <IconButton
                icon={X}
                label={`${t("providerModels.remove")} ${model}`}
                disabled={disabled}
                onClick={() => remove(model)}
              />
            </li>
          ))}
        </ul>
        {selected.size === 0 && (
          <p className="text-xs text-muted-foreground">{t("providerModels.empty")}</p>
        )}
      </div>
    </section>
  );
}
