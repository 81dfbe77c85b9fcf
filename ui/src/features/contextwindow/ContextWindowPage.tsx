import { useCallback, useEffect, useState } from "react";
import {
  Button,
  Card,
  cn,
  FeatureHeader,
  FeaturePage,
  LoadingLine,
  ReadFailedNotice,
  Segmented,
} from "@/controls";
import {
  type ContextWindowConfig,
  type ContextWindowSetting,
  contextWindowApi,
  type ModelWindow,
} from "@/features/codex/commands";
import { publishContextWindowSummary } from "@/features/more/contextWindowSummary";
import { defaultModelsStore } from "@/features/relays/defaultModels";
import { useFeatureDraft } from "@/frame/navigation";
import {
  adjustableModels,
  changed,
  effectiveWindow,
  formatTokens,
  overThreshold,
  type SaveOutcome,
} from "./contextWindow";
import { useI18n } from "./texts";
import { WindowInput } from "./WindowInput";

type Windows = { models: ModelWindow[]; minWindow?: number };

export interface ContextWindowPageProps {
  /** Brings a saved setting into Codex. */
  apply?: () => Promise<Exclude<SaveOutcome, "error">>;
}

const RESET: ContextWindowConfig = { mode: "global", global: null, perModel: {} };

const menuModels = async () => (await defaultModelsStore.load()) ?? [];

/** Lets the user raise how much context Codex may send in one request. */
export function ContextWindowPage({ apply }: ContextWindowPageProps) {
  const { t } = useI18n();
  const [saved, setSaved] = useState<ContextWindowSetting | null>(null);
  const [edit, setEdit] = useState<ContextWindowConfig>(RESET);
  const [loadFailed, setLoadFailed] = useState(false);
  const [windows, setWindows] = useState<Windows | null>(null);
  const [modelsFailed, setModelsFailed] = useState(false);
  const [modelsReload, setModelsReload] = useState(0);
  const [saving, setSaving] = useState(false);
  const [outcome, setOutcome] = useState<SaveOutcome | null>(null);
  const [invalid, setInvalid] = useState<ReadonlySet<string>>(new Set());

  const read = useCallback(async () => {
    try {
      const setting = await contextWindowApi.read();
      publishContextWindowSummary(setting);
      setSaved(setting);
      setEdit({ mode: setting.mode, global: setting.global, perModel: { ...setting.perModel } });
      setLoadFailed(false);
    } catch {
      setLoadFailed(true);
      throw new Error("read failed");
    }
  }, []);
  useEffect(() => void read().catch(() => {}), [read]);

  useEffect(() => {
    let open = true;
    setModelsFailed(false);
    setWindows(null);
    void menuModels()
      .then((list) => contextWindowApi.readModels(list))
      .then(
        (answer) => open && setWindows(answer),
        () => open && setModelsFailed(true),
      );
    return () => {
      open = false;
    };
  }, [modelsReload]);

  const isChanged = changed(saved, edit);
  const anyInvalid = invalid.size > 0;
  useFeatureDraft(isChanged || anyInvalid, saving);

  const validity = useCallback(
    (field: string) => (valid: boolean) =>
      setInvalid((before) => {
        if (valid !== before.has(field)) return before;
        const next = new Set(before);
        if (valid) next.delete(field);
        else next.add(field);
        return next;
      }),
    [],
  );
  const [globalValidity] = useState(() => validity("global"));
  const [modelValidity] = useState(() => {
    const made = new Map<string, (valid: boolean) => void>();
    return (slug: string) => {
      if (!made.has(slug)) made.set(slug, validity(`model:${slug}`));
      return made.get(slug)!;
    };
  });

  function update(next: Partial<ContextWindowConfig>) {
    setEdit((before) => ({ ...before, ...next }));
    setOutcome(null);
  }

  async function save(config: ContextWindowConfig) {
    setSaving(true);
    setOutcome(null);
    try {
      await contextWindowApi.save(config, await menuModels());
      await read();
      setOutcome(apply ? await apply().catch(() => "failed" as const) : "stopped");
    } catch {
      setOutcome("error");
    } finally {
      setSaving(false);
    }
  }

  const header = <FeatureHeader title={t("ctxwin.title")} description={t("ctxwin.intro")} />;
  if (loadFailed && !saved) {
    return (
      <FeaturePage>
        {header}
        <ReadFailedNotice
          message={t("ctxwin.loadFailed")}
          onRetry={() => void read().catch(() => {})}
        />
      </FeaturePage>
    );
  }
  if (!saved) {
    return (
      <FeaturePage>
        {header}
        <LoadingLine />
      </FeaturePage>
    );
  }

  const threshold = saved.billingThreshold;
  const models = windows?.models ?? [];
  const adjustable = adjustableModels(models);
  const globalMax = Math.max(threshold, ...models.map(({ maxWindow }) => maxWindow));
  const over = overThreshold(edit, threshold);

  let values;
  if (modelsFailed) {
    values = (
      <ReadFailedNotice
        message={t("feature.modelsFailed")}
        onRetry={() => setModelsReload((n) => n + 1)}
      />
    );
  } else if (!windows) {
    values = <LoadingLine text={t("ctxwin.loadingModels")} />;
  } else if (edit.mode === "global") {
    values = (
      <WindowInput
        label={t("ctxwin.label")}
        value={edit.global}
        min={windows.minWindow ?? threshold}
        max={globalMax}
        threshold={threshold}
        onChange={(global) => update({ global })}
        onValidity={globalValidity}
      />
    );
  } else if (adjustable.length === 0) {
    values = <p className="text-muted-foreground">{t("ctxwin.noAdjustable")}</p>;
  } else {
    values = (
      <div className="space-y-4">
        {adjustable.map((model) => (
          <WindowInput
            key={model.slug}
            label={model.displayName}
            value={edit.perModel[model.slug] ?? null}
            min={model.defaultWindow}
            max={model.maxWindow}
            threshold={threshold}
            onChange={(value) => {
              const perModel = { ...edit.perModel };
              if (value === null) delete perModel[model.slug];
              else perModel[model.slug] = value;
              update({ perModel });
            }}
            onValidity={modelValidity(model.slug)}
          />
        ))}
      </div>
    );
  }

  const status =
    isChanged || anyInvalid ? (
      <span className="text-muted-foreground">{t("feature.unsaved")}</span>
    ) : outcome === "applied" ? (
      <span className="text-success">{t("ctxwin.savedApplied")}</span>
    ) : outcome === "stopped" ? (
      <span className="text-muted-foreground">{t("ctxwin.savedWhileStopped")}</span>
    ) : outcome === "failed" ? (
      <span className="text-destructive">{t("ctxwin.savedNotApplied")}</span>
    ) : null;

  return (
    <FeaturePage>
      {header}
      <Card>
        <div className="space-y-4">
          <div className="space-y-2">
            <Segmented
              aria-label={t("ctxwin.title")}
              value={edit.mode}
              onChange={(mode) => update({ mode })}
              options={[
                { value: "global", label: t("ctxwin.mode.global"), disabled: saving },
                { value: "perModel", label: t("ctxwin.mode.perModel"), disabled: saving },
              ]}
            />
            <p className="text-xs text-muted-foreground">
              {t(edit.mode === "global" ? "ctxwin.mode.globalDesc" : "ctxwin.mode.perModelDesc")}
            </p>
          </div>
          {values}
          <div className="flex flex-wrap items-center gap-2">
            <Button
              disabled={saving || anyInvalid || !isChanged || !windows}
              busy={saving}
              onClick={() => void save(edit)}
            >
              {t("ctxwin.save")}
            </Button>
            <Button variant="outline" disabled={saving} onClick={() => void save(RESET)}>
              {t("ctxwin.reset")}
            </Button>
            <p className="text-xs" role="status">
              {outcome === "error" ? (
                <span className="text-destructive">{t("ctxwin.saveFailed")}</span>
              ) : (
                status
              )}
            </p>
          </div>
          <div className="space-y-1.5 text-xs text-muted-foreground">
            {over && (
              <p className="text-warning">
                {t("ctxwin.overThreshold", { n: formatTokens(threshold) })}
              </p>
            )}
            <p>{t("ctxwin.pricingSource", { n: formatTokens(threshold) })}</p>
            <p>{t("ctxwin.costNote")}</p>
            <p>{t("ctxwin.applyNote")}</p>
          </div>
        </div>
      </Card>
      {(!windows && !modelsFailed) || models.length > 0 ? (
        <Card title={t("ctxwin.perModel.title")} description={t("ctxwin.perModel.desc")}>
          {/* Fixed columns, so that the table stands still while the effective windows change. */}
          <table className="w-full table-fixed text-left tabular-nums">
            <colgroup>
              <col className="w-[32%]" />
              <col className="w-[17%]" />
              <col className="w-[17%]" />
              <col className="w-[34%]" />
            </colgroup>
            <thead className="text-xs text-muted-foreground">
              <tr>
                <th className="py-1.5 font-medium">{t("ctxwin.perModel.model")}</th>
                <th className="py-1.5 font-medium">{t("ctxwin.perModel.default")}</th>
                <th className="py-1.5 font-medium">{t("ctxwin.perModel.max")}</th>
                <th className="py-1.5 font-medium">{t("ctxwin.perModel.effective")}</th>
              </tr>
            </thead>
            <tbody className="divide-y divide-border">
              {!windows ? (
                <tr>
                  <td colSpan={4} className="py-2">
                    <LoadingLine text={t("ctxwin.loadingModels")} />
                  </td>
                </tr>
              ) : (
                models.map((model) => {
                  const effective = effectiveWindow(model, edit);
                  const above = effective > threshold;
                  return (
                    <tr key={model.slug}>
                      <td className="truncate py-2 pr-3" title={model.slug}>
                        {model.displayName}
                      </td>
                      <td className="py-2">{formatTokens(model.defaultWindow)}</td>
                      <td className="py-2">{formatTokens(model.maxWindow)}</td>
                      <td className={cn("py-2", above && "font-medium text-warning")}>
                        {formatTokens(effective)}
                        {above && t("ctxwin.perModel.doubled")}
                      </td>
                    </tr>
                  );
                })
              )}
            </tbody>
          </table>
        </Card>
      ) : null}
    </FeaturePage>
  );
}
