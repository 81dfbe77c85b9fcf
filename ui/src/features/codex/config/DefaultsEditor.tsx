import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { Button, Notice, Select } from "@/controls";
import { reportFailure } from "@/frame/service";
import { CodexConfigApi, type CodexConfigDigest, type ModelDefaults } from "../commands";
import { markRestartNeeded } from "../restartNotice";
import { canSaveDefaults, effortChoices, effortIncompatible, modelChoices } from "./defaults";
import { useI18n } from "./texts";

const OPTIONS_KEY = ["codex-default-model-options"];
const SNAPSHOT_KEY = ["codex-config-snapshot"];

type Field = "model" | "effort";

interface Editing {
  field: Field;
  selection: ModelDefaults;
  expected: ModelDefaults;
  expectedProvider: string | null;
}

/** The rows of the default model and effort, each of which can be changed on its own. */
export function DefaultsEditor({ digest }: { digest: CodexConfigDigest }) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  // Read from the start too: the model is shown by its option's name.
  const options = useQuery({
    queryKey: OPTIONS_KEY,
    queryFn: CodexConfigApi.readDefaultModelOptions,
  });
  const [editing, setEditing] = useState<Editing | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const current = { model: digest.model.model, effort: digest.model.reasoningEffort };
  const models = options.data?.models ?? [];

  function start(field: Field) {
    setEditing({
      field,
      selection: current,
      expected: current,
      expectedProvider: digest.route.providerId,
    });
    setError(null);
    void options.refetch();
  }

  function stop() {
    setEditing(null);
    void queryClient.invalidateQueries({ queryKey: SNAPSHOT_KEY });
  }

  async function save() {
    if (!editing) return;
    setSaving(true);
    try {
      const changed = await CodexConfigApi.setModelDefaults({
        selection: editing.selection,
        expected: editing.expected,
        expectedProvider: editing.expectedProvider,
      });
      if (changed) markRestartNeeded();
      await queryClient.invalidateQueries({ queryKey: SNAPSHOT_KEY });
      setEditing(null);
      void queryClient.invalidateQueries({ queryKey: OPTIONS_KEY });
    } catch (failure) {
      setError(reportFailure(failure, { path: "set_codex_model_defaults" }));
    } finally {
      setSaving(false);
    }
  }

  const shown = (field: Field) =>
    field === "model"
      ? (models.find((option) => option.id === current.model)?.name ??
        current.model ??
        t("settings.codexConfig.fact.modelDefault"))
      : (current.effort ?? t("settings.codexConfig.fact.effortDefault"));

  const row = (field: Field) => {
    const label =
      field === "model"
        ? t("settings.codexConfig.fact.model")
        : t("settings.codexConfig.fact.effort");
    const open = editing?.field === field;
    const selection = editing?.selection ?? current;
    const busy = saving || options.isFetching;
    const modelKnown = models.some((option) => option.id === selection.model);
    const choose = (value: string) => {
      if (!editing) return;
      const chosen = value === "" ? null : value;
      setEditing({
        ...editing,
        selection:
          field === "model"
            ? { ...editing.selection, model: chosen }
            : { ...editing.selection, effort: chosen },
      });
      setError(null);
    };
    return (
      <div key={field} className="py-1.5 text-sm">
        <div className="flex items-center gap-4">
          <span className="w-32 shrink-0 text-muted-foreground">{label}</span>
          {open ? (
            <Select
              aria-label={label}
              size="sm"
              className="w-60"
              disabled={busy || (field === "effort" && !modelKnown)}
              value={(field === "model" ? selection.model : selection.effort) ?? ""}
              options={
                field === "model"
                  ? modelChoices(models, selection.model, t("settings.codexConfig.defaults.choose"))
                  : effortChoices(models, selection, t("settings.codexConfig.defaults.autoEffort"))
              }
              onChange={choose}
            />
          ) : (
            <span className="flex-1">{shown(field)}</span>
          )}
          {!open && (
            <Button
              variant="ghost"
              size="small"
              aria-label={`${t("settings.codexConfig.defaults.edit")}${label}`}
              disabled={editing !== null}
              onClick={() => start(field)}
            >
              {t("settings.codexConfig.defaults.edit")}
            </Button>
          )}
        </div>
        {open && editing && (
          <div className="ml-36 mt-2 space-y-2 text-xs text-muted-foreground">
            <p>{t("settings.codexConfig.defaults.help")}</p>
            {options.isFetching && <p>{t("settings.codexConfig.defaults.loading")}</p>}
            {options.isError && !options.isFetching && (
              <p>
                {t("settings.codexConfig.defaults.loadFailed")}{" "}
                <Button variant="ghost" size="small" onClick={() => void options.refetch()}>
                  {t("settings.codexConfig.refresh")}
                </Button>
              </p>
            )}
            {field === "model" && effortIncompatible(models, editing.selection) && (
              <p className="text-warning">
                {t("settings.codexConfig.defaults.incompatibleEffort")}
              </p>
            )}
            {error && <Notice tone="error">{error}</Notice>}
            <div className="flex gap-2">
              <Button variant="outline" size="small" disabled={saving} onClick={stop}>
                {t("settings.codexConfig.defaults.cancel")}
              </Button>
              <Button
                size="small"
                busy={saving}
                disabled={
                  saving ||
                  options.isFetching ||
                  options.isError ||
                  !canSaveDefaults(options.data?.models, editing.selection, editing.expected)
                }
                onClick={() => void save()}
              >
                {t("settings.codexConfig.defaults.save")}
              </Button>
            </div>
          </div>
        )}
      </div>
    );
  };

  return (
    <>
      {row("model")}
      {row("effort")}
    </>
  );
}
