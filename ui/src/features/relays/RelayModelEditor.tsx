import {
  ChevronDown,
  ChevronRight,
  ExternalLink,
  Plus,
  RefreshCw,
  Settings2,
  X,
} from "lucide-react";
import { useEffect, useState } from "react";
import { Button, Checkbox, IconButton, Input, Select } from "@/controls";
import { openExternalUrl } from "@/frame/externalUrl";
import { reportFailure } from "@/frame/service";
import { customRelayApi } from "./commands";
import { defaultModelsStore, useDefaultModels } from "./defaultModels";
import type { RelayInjection } from "./injection";
import { defaultModelsProblem } from "./injectionRules";
import { REASONING_LEVELS, type ReasoningLevel, type ReasoningSetting } from "./reasoning";
import { lookupReasoningPreset, ZHIPU_CODEX_ENDPOINT } from "./reasoningPresets";
import { useI18n } from "./texts";

const FETCH_DELAY_MS = 700;
const PAGE_SIZE = 40;
/** Longer lists of the relay's models stay folded until asked for. */
const FOLDED_OVER = 6;

interface RelayModelEditorProps {
  relayId?: string;
  baseUrl: string;
  apiKey: string;
  /** While the stored key is read, nothing is fetched with the empty field. */
  keyLoading: boolean;
  /** An account relay lists its models through the local bridge. */
  account: boolean;
  value: RelayInjection;
  onChange(value: RelayInjection): void;
  /** The relay refused the key: its words, or null once that is over. */
  onKeyError(message: string | null): void;
  disabled?: boolean;
  /** Whether the service runs, so that a failed write of Codex's menu is worth saying. */
  serviceActive?: boolean;
}

const hasOwn = (map: object, key: string) => Object.prototype.hasOwnProperty.call(map, key);

/** Which of a relay's models go into Codex's model menu, and with which reasoning levels. */
export function RelayModelEditor(props: RelayModelEditorProps) {
  const { t } = useI18n();
  const { value, onChange, disabled, onKeyError } = props;
  const defaults = useDefaultModels();
  const [fetched, setFetched] = useState<string[]>([]);
  const [fetchedOk, setFetchedOk] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [page, setPage] = useState(0);
  const [expanded, setExpanded] = useState(false);
  const [open, setOpen] = useState<string | null>(null);
  const [manual, setManual] = useState("");
  const [status, setStatus] = useState<string | null>(null);
  const [refreshes, setRefreshes] = useState(0);
  const baseUrl = props.baseUrl.trim();
  const apiKey = props.apiKey.trim();
  const canFetch =
    !props.keyLoading &&
    (props.account ? !!props.relayId : /^https?:\/\//i.test(baseUrl) && !!apiKey);

  useEffect(() => void defaultModelsStore.load(), []);

  useEffect(() => {
    setFetched([]);
    setFetchedOk(false);
    setError(null);
    setPage(0);
    setExpanded(false);
  }, [props.relayId, baseUrl, apiKey, canFetch]);

  useEffect(() => {
    setError(null);
    onKeyError(null);
    setLoading(canFetch);
    if (!canFetch) return;
    let current = true;
    const draft = props.account ? undefined : { baseUrl, apiKey };
    const timer = setTimeout(() => {
      customRelayApi
        .listModels(props.relayId, draft)
        .then(
          (answer) => {
            if (!current) return;
            const refused = answer.statusCode === 401 || answer.statusCode === 403;
            onKeyError(refused ? answer.message : null);
            if (answer.ok) {
              setFetched(answer.models);
              setFetchedOk(true);
              const last = Math.max(0, Math.ceil(answer.models.length / PAGE_SIZE) - 1);
              setPage((shown) => Math.min(shown, last));
            } else if (refused) {
              setError(t(props.account ? "oauth.authError" : "providerModels.keyError"));
            } else {
              setError(answer.message);
            }
          },
          (failure) => current && setError(reportFailure(failure, { path: "customRelay.models" })),
        )
        .finally(() => current && setLoading(false));
    }, FETCH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
    // The callback and the texts do not start a fetch of their own.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.relayId, props.account, baseUrl, apiKey, canFetch, refreshes]);

  const defaultModels = defaults.models ?? [];
  const defaultsProblem = defaultModelsProblem(defaults, !!props.serviceActive);
  const selected = new Set([...(value.enabled ? defaultModels : []), ...value.customModels]);
  const query = search.trim().toLowerCase();
  const filtered = fetched.filter((model) => model.toLowerCase().includes(query));
  const pages = Math.ceil(filtered.length / PAGE_SIZE);
  const shown = filtered.slice(page * PAGE_SIZE, page * PAGE_SIZE + PAGE_SIZE);
  const showGroup =
    value.enabled ||
    (fetchedOk
      ? fetched.length > FOLDED_OVER || defaultModels.some((model) => fetched.includes(model))
      : !!error && !loading);
  const groupUnverified = !fetchedOk || defaultModels.some((model) => !fetched.includes(model));
  const listShown = expanded || fetched.length <= FOLDED_OVER || !!query;

  const append = (model: string) =>
    onChange({ ...value, customModels: [...value.customModels, model] });
  function addManual() {
    const name = manual.trim();
    setManual("");
    if (!name || disabled) return;
    if (selected.has(name)) return setStatus(t("providerModels.duplicate"));
    append(name);
    setStatus(t("providerModels.added", { model: name }));
  }
  function setReasoning(model: string, setting: ReasoningSetting | null) {
    const { [model]: _, ...others } = value.modelReasoning;
    onChange({ ...value, modelReasoning: setting ? { ...others, [model]: setting } : others });
  }

  const groupRows = value.enabled ? defaultModels : [];
  const customRows = value.customModels.filter((model) => !groupRows.includes(model));
  const count =
    value.enabled && defaults.models === null
      ? t("catalogInject.pickedUnknown", { n: value.customModels.length })
      : selected.size;
  const row = (model: string, removable: boolean) => (
    <ModelRow
      key={model}
      model={model}
      baseUrl={baseUrl}
      reasoning={value.modelReasoning}
      open={open === model}
      disabled={disabled}
      onToggle={() => setOpen(open === model ? null : model)}
      onReasoning={(setting) => setReasoning(model, setting)}
      onRemove={
        removable
          ? () =>
              onChange({
                ...value,
                customModels: value.customModels.filter((name) => name !== model),
              })
          : undefined
      }
    />
  );

  return (
    <section className="space-y-3 rounded-lg border p-3">
      <div>
        <p className="font-medium">{t("customRelay.modelSettings")}</p>
        <p className="text-xs text-muted-foreground">{t("providerModels.hint")}</p>
      </div>
      <div className="grid gap-3 sm:grid-cols-2">
        <div className="min-w-0 space-y-2">
          <div className="flex items-center justify-between">
            <p className="text-sm font-medium">{t("providerModels.available")}</p>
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
          <Input
            value={search}
            placeholder={t("providerModels.search")}
            aria-label={t("providerModels.search")}
            onChange={(event) => {
              setSearch(event.target.value);
              setPage(0);
            }}
            onKeyDown={(event) => event.key === "Enter" && event.preventDefault()}
          />
          {showGroup && !query && (
            <div className="space-y-1.5 rounded-md border border-dashed p-2 text-xs">
              <p className="font-medium">{t("catalogInject.defaultModelsTitle")}</p>
              {defaultModels.length > 0 && (
                <ul className="flex flex-wrap gap-1">
                  {defaultModels.map((model) => (
                    <li key={model} className="rounded bg-muted px-1.5 py-0.5 font-mono">
                      {model}
                    </li>
                  ))}
                </ul>
              )}
              <p className="text-muted-foreground">{t("providerModels.followHint")}</p>
              {defaults.loading && defaults.models === null && (
                <p className="text-muted-foreground">{t("catalogInject.defaultModelsLoading")}</p>
              )}
              {!defaults.loading && defaults.models === null && (
                <p className="text-destructive">{t("catalogInject.defaultModelsUnavailable")}</p>
              )}
              {defaults.models?.length === 0 && (
                <p className="text-muted-foreground">{t("catalogInject.defaultModelsEmpty")}</p>
              )}
              {/* A list that was never fetched is already said to be unavailable above. */}
              {defaultsProblem && defaults.models !== null && (
                <p className="text-warning">{t(defaultsProblem)}</p>
              )}
              {groupUnverified && defaultModels.length > 0 && (
                <p className="text-warning">{t("providerModels.unverifiedQuick")}</p>
              )}
              <div className="flex gap-1">
                <Button
                  variant="outline"
                  size="small"
                  disabled={disabled || defaults.models === null || value.enabled}
                  onClick={() => onChange({ ...value, enabled: true })}
                >
                  {value.enabled ? t("providerModels.groupAdded") : t("providerModels.addGroup")}
                </Button>
                {defaults.models === null && (
                  <Button
                    variant="ghost"
                    size="small"
                    disabled={defaults.loading}
                    onClick={() => void defaultModelsStore.load(true)}
                  >
                    {t("catalogInject.retry")}
                  </Button>
                )}
              </div>
            </div>
          )}
          {loading && (
            <p className="text-xs text-muted-foreground">{t("customRelay.modelsLoading")}</p>
          )}
          {!canFetch && !props.keyLoading && (
            <p className="text-xs text-muted-foreground">{t("customRelay.modelsCredentials")}</p>
          )}
          {error && <p className="text-xs text-destructive">{error}</p>}
          {fetchedOk && (
            <>
              {fetched.length > FOLDED_OVER && !query ? (
                <button
                  type="button"
                  className="flex items-center gap-1 text-xs text-muted-foreground hover:text-foreground"
                  aria-expanded={expanded}
                  onClick={() => setExpanded(!expanded)}
                >
                  {expanded ? (
                    <ChevronDown className="size-3.5" />
                  ) : (
                    <ChevronRight className="size-3.5" />
                  )}
                  {t("providerModels.all", { n: fetched.length })}
                </button>
              ) : (
                <p className="text-xs text-muted-foreground">
                  {query
                    ? t("providerModels.searchCount", { n: filtered.length })
                    : t("customRelay.modelsDetected", { n: fetched.length })}
                </p>
              )}
              {listShown && (
                <ul className="max-h-64 space-y-0.5 overflow-y-auto">
                  {shown.map((model) => (
                    <li key={model} className="flex items-center justify-between gap-2 text-sm">
                      <span className="truncate font-mono text-xs">{model}</span>
                      <Button
                        variant="ghost"
                        size="small"
                        icon={selected.has(model) ? undefined : Plus}
                        aria-label={t("providerModels.addFor", { model })}
                        disabled={disabled || selected.has(model)}
                        onClick={() => append(model)}
                      >
                        {selected.has(model)
                          ? t("providerModels.itemAdded")
                          : t("catalogInject.manualAdd")}
                      </Button>
                    </li>
                  ))}
                </ul>
              )}
              {listShown && filtered.length === 0 && (
                <p className="text-xs text-muted-foreground">{t("providerModels.noResults")}</p>
              )}
              {listShown && filtered.length > PAGE_SIZE && (
                <div className="flex items-center justify-between text-xs">
                  <Button
                    variant="ghost"
                    size="small"
                    disabled={page === 0}
                    onClick={() => setPage(page - 1)}
                  >
                    {t("providerModels.previous")}
                  </Button>
                  <span>
                    {page + 1} / {pages}
                  </span>
                  <Button
                    variant="ghost"
                    size="small"
                    disabled={page >= pages - 1}
                    onClick={() => setPage(page + 1)}
                  >
                    {t("providerModels.next")}
                  </Button>
                </div>
              )}
            </>
          )}
          <div className="space-y-1 border-t pt-2">
            <p className="text-xs text-muted-foreground">{t("providerModels.manualHint")}</p>
            <div className="flex gap-2">
              <Input
                aria-label={t("providerModels.manualName")}
                value={manual}
                placeholder={t("catalogInject.manualPlaceholder")}
                disabled={disabled}
                onChange={(event) => {
                  setManual(event.target.value);
                  setStatus(null);
                }}
                onKeyDown={(event) => {
                  if (event.key === "Enter" && !event.nativeEvent.isComposing) {
                    event.preventDefault();
                    addManual();
                  }
                }}
              />
              <Button variant="outline" disabled={disabled || !manual.trim()} onClick={addManual}>
                {t("providerModels.addRight")}
              </Button>
            </div>
            {status && (
              <p role="status" className="text-xs text-muted-foreground">
                {status}
              </p>
            )}
          </div>
        </div>

        <div className="min-w-0 space-y-2">
          <p className="text-sm font-medium">
            {t("providerModels.selected")} · {count}{" "}
            <span className="text-xs font-normal text-muted-foreground">
              {t("providerModels.menu")}
            </span>
          </p>
          {value.enabled && (
            <div className="space-y-1 rounded-md border p-2">
              <div className="flex items-center justify-between">
                <p className="text-xs font-medium">{t("providerModels.group")}</p>
                <Button
                  variant="ghost"
                  size="small"
                  disabled={disabled}
                  onClick={() => onChange({ ...value, enabled: false })}
                >
                  {t("providerModels.removeGroup")}
                </Button>
              </div>
              <p className="text-xs text-muted-foreground">{t("providerModels.followHint")}</p>
              <ul className="space-y-1">{groupRows.map((model) => row(model, false))}</ul>
            </div>
          )}
          <ul className="space-y-1">{customRows.map((model) => row(model, true))}</ul>
          {selected.size === 0 && !value.enabled && (
            <p className="text-xs text-muted-foreground">{t("providerModels.empty")}</p>
          )}
        </div>
      </div>
    </section>
  );
}

interface ModelRowProps {
  model: string;
  baseUrl: string;
  reasoning: Record<string, ReasoningSetting>;
  open: boolean;
  disabled?: boolean;
  onToggle(): void;
  onReasoning(setting: ReasoningSetting | null): void;
  /** Absent for the rows of the default group. */
  onRemove?: () => void;
}

function ModelRow({ model, baseUrl, reasoning, open, disabled, ...actions }: ModelRowProps) {
  const { t } = useI18n();
  const preset = lookupReasoningPreset(baseUrl, model);
  const override = hasOwn(reasoning, model) ? reasoning[model] : undefined;
  const effective = override ?? preset.reasoning;
  const line = override
    ? t("providerModels.customReasoning")
    : preset.reasoning
      ? t("providerModels.presetReasoning")
      : t("providerModels.templateReasoning");

  function toggleLevel(level: ReasoningLevel, on: boolean) {
    if (!override) return;
    const chosen = new Set(override.levels);
    if (on) chosen.add(level);
    else if (chosen.size > 1) chosen.delete(level);
    const levels = REASONING_LEVELS.filter((known) => chosen.has(known));
    const fallback = levels[0] ?? level;
    const keep = levels.includes(override.default);
    actions.onReasoning({ levels, default: keep ? override.default : fallback });
  }

  return (
    <li className="rounded-md border px-2 py-1 text-sm">
      <div className="flex items-center justify-between gap-2">
        <span className="truncate font-mono text-xs">{model}</span>
        <span className="flex shrink-0">
          <IconButton
            icon={Settings2}
            label={t("providerModels.settingsFor", { model })}
            disabled={disabled}
            aria-expanded={open}
            onClick={actions.onToggle}
          />
          {actions.onRemove && (
            <IconButton
              icon={X}
              label={t("catalogInject.removeCustom", { model })}
              disabled={disabled}
              onClick={actions.onRemove}
            />
          )}
        </span>
      </div>
      {open && (
        <div className="space-y-2 border-t py-2 text-xs">
          <p className="font-medium">{t("providerModels.reasoning")}</p>
          <p className="text-muted-foreground">{line}</p>
          {preset.note && preset.note !== "unverified" && (
            <p className="text-warning">
              {preset.note === "zhipuEndpoint"
                ? t("providerModels.reasoningNote.zhipuEndpoint", { url: ZHIPU_CODEX_ENDPOINT })
                : t(`providerModels.reasoningNote.${preset.note}`)}
            </p>
          )}
          {preset.source && (
            <button
              type="button"
              className="flex items-center gap-1 text-primary hover:underline"
              onClick={() => openExternalUrl(preset.source!)}
            >
              {t("providerModels.reasoningSource")}
              <ExternalLink className="size-3" />
            </button>
          )}
          <Checkbox
            checked={!!override}
            disabled={disabled}
            onChange={(on) =>
              actions.onReasoning(
                on ? { ...(effective ?? { levels: ["high"], default: "high" }) } : null,
              )
            }
          >
            {t("providerModels.customizeReasoning")}
          </Checkbox>
          {override && (
            <>
              <p>{t("providerModels.supportedLevels")}</p>
              <div className="flex flex-wrap gap-x-3 gap-y-1">
                {REASONING_LEVELS.map((level) => (
                  <Checkbox
                    key={level}
                    checked={override.levels.includes(level)}
                    disabled={
                      disabled || (override.levels.length === 1 && override.levels[0] === level)
                    }
                    onChange={(on) => toggleLevel(level, on)}
                  >
                    <span className="font-mono">{level}</span>
                  </Checkbox>
                ))}
              </div>
              <p className="text-muted-foreground">{t("providerModels.supportWarning")}</p>
            </>
          )}
          {effective && (
            <div className="flex items-center gap-2">
              <span>{t("providerModels.defaultLevel")}</span>
              <Select
                size="sm"
                aria-label={t("providerModels.defaultFor", { model })}
                value={effective.default}
                disabled={disabled}
                options={effective.levels.map((level) => ({ value: level, label: level }))}
                onChange={(level) =>
                  actions.onReasoning({ levels: [...effective.levels], default: level })
                }
              />
            </div>
          )}
        </div>
      )}
    </li>
  );
}
