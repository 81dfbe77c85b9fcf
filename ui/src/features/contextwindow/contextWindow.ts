// The rules of the context window page: reading what the user types, and what a setting means.

import type { ContextWindowConfig, ModelWindow } from "@/features/codex/commands";

export type SaveOutcome = "applied" | "stopped" | "failed" | "error";

export const SLIDER_STEP = 1000;

const grouping = new Intl.NumberFormat("zh-CN");
export const formatTokens = (n: number) => grouping.format(n);

/**
 * What a typed window means: null for an empty field, a number for a finite integer (in range or
 * not), and `undefined` for text that is no such number, which leaves the value as it was.
 */
export function parseWindowInput(text: string): number | null | undefined {
  if (!text.trim()) return null;
  const number = Number(text.replace(/[,，\s]/g, ""));
  return Number.isFinite(number) && Number.isInteger(number) ? number : undefined;
}

export type WindowProblem = "belowFloor" | "invalid" | null;

/** Why the field's text and its value cannot be saved, if they cannot. */
export function windowProblem(
  text: string,
  value: number | null,
  min: number,
  max: number,
): WindowProblem {
  if (value !== null && value < min) return "belowFloor";
  if (!text.trim()) return null;
  const number = Number(text.replace(/[,，\s]/g, ""));
  return !Number.isFinite(number) || !Number.isInteger(number) || number > max ? "invalid" : null;
}

export const adjustableModels = (models: readonly ModelWindow[]) =>
  models.filter(({ maxWindow, defaultWindow }) => maxWindow > defaultWindow);

/** The window a model would get under `edit`: never below its default, never above its maximum. */
export function effectiveWindow(model: ModelWindow, edit: ContextWindowConfig): number {
  const value = (edit.mode === "global" ? edit.global : edit.perModel[model.slug]) ?? 0;
  return Math.min(Math.max(value, model.defaultWindow), model.maxWindow);
}

export function overThreshold(edit: ContextWindowConfig, threshold: number): boolean {
  if (edit.mode === "global") return edit.global !== null && edit.global > threshold;
  return Object.values(edit.perModel).some((value) => value > threshold);
}

export function changed(saved: ContextWindowConfig | null, edit: ContextWindowConfig): boolean {
  if (!saved) return false;
  const before = Object.entries(saved.perModel);
  return (
    saved.mode !== edit.mode ||
    saved.global !== edit.global ||
    before.length !== Object.keys(edit.perModel).length ||
    before.some(([slug, value]) => edit.perModel[slug] !== value)
  );
}

/** Where the threshold mark sits on a slider, from 0 to 1; null when it is not strictly inside. */
export function thresholdPosition(threshold: number, min: number, top: number): number | null {
  if (!(threshold > min && threshold < top)) return null;
  return (Math.min(threshold, top) - min) / (top - min);
}
