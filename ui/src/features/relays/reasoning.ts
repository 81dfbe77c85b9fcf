// The reasoning efforts that the model menu offers for a relay's models.

import { isRecord } from "@/frame/storage";

export const REASONING_LEVELS = [
  "none",
  "minimal",
  "low",
  "medium",
  "high",
  "xhigh",
  "max",
] as const;

export type ReasoningLevel = (typeof REASONING_LEVELS)[number];

export interface ReasoningSetting {
  /** Not empty, and in the order of `REASONING_LEVELS`. */
  levels: ReasoningLevel[];
  default: ReasoningLevel;
}

/** By model name. */
export type ReasoningMap = Record<string, ReasoningSetting>;

function readSetting(value: unknown): ReasoningSetting | undefined {
  if (!isRecord(value) || !Array.isArray(value.levels)) return undefined;
  const given: unknown[] = value.levels;
  const levels = REASONING_LEVELS.filter((level) => given.includes(level));
  const chosen = levels.find((level) => level === value.default);
  return chosen && { levels, default: chosen };
}

/** Keeps what is sound of a stored or edited map. */
export function normalizeReasoningMap(value: unknown): ReasoningMap {
  const entries = Object.entries(isRecord(value) ? value : {}).flatMap(([model, stored]) => {
    const setting = readSetting(stored);
    return setting && model.trim() ? [[model.trim(), setting]] : [];
  });
  return Object.fromEntries(entries);
}

/** The settings of those of `models` that have one. */
export function reasoningMapFor(models: string[], overrides: ReasoningMap): ReasoningMap {
  const set = models.filter((model) => Object.hasOwn(overrides, model));
  return Object.fromEntries(set.map((model) => [model, overrides[model]!]));
}
