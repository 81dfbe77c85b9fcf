// Editing the default model and reasoning effort that Codex's configuration names.

import type { ModelDefaults, ModelOptions } from "../commands";

type Option = ModelOptions["models"][number];

export interface Choice {
  value: string;
  label: string;
  disabled?: boolean;
}

/** The models to choose from; one that the list lacks comes first, as its id. */
export function modelChoices(
  options: Option[],
  selected: string | null,
  chooseLabel: string,
): Choice[] {
  const known = options.some((option) => option.id === selected);
  return [
    ...(known
      ? []
      : [{ value: selected ?? "", label: selected ?? chooseLabel, disabled: !selected }]),
    ...options.map((option) => ({ value: option.id, label: option.name || option.id })),
  ];
}

/** The efforts of the selected model, after "the model's default"; an unknown one disabled. */
export function effortChoices(
  options: Option[],
  selection: ModelDefaults,
  autoLabel: string,
): Choice[] {
  const efforts = options.find((option) => option.id === selection.model)?.efforts ?? [];
  const effort = selection.effort;
  return [
    { value: "", label: autoLabel },
    ...(effort && !efforts.includes(effort)
      ? [{ value: effort, label: effort, disabled: true }]
      : []),
    ...efforts.map((name) => ({ value: name, label: name })),
  ];
}

/** A known model whose efforts do not hold the selected effort. A null effort always fits. */
export function effortIncompatible(options: Option[], selection: ModelDefaults): boolean {
  const model = options.find((option) => option.id === selection.model);
  return !!model && selection.effort !== null && !model.efforts.includes(selection.effort);
}

export function canSaveDefaults(
  options: Option[] | undefined,
  selection: ModelDefaults,
  expected: ModelDefaults,
): boolean {
  if (!options) return false;
  const changed = selection.model !== expected.model || selection.effort !== expected.effort;
  const known = options.some((option) => option.id === selection.model);
  return changed && known && !effortIncompatible(options, selection);
}
