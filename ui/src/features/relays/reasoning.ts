// The reasoning efforts that the model menu offers for a relay's models.

import { isRecord } from "@/frame/storage";
import { presetReasoningFor } from "./reasoningPresets";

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

/** For each of `models` in order, the user's own setting, else the provider's preset; models with
 * neither are left out. */
export function reasoningMapFor(
  baseUrl: string,
  models: string[],
  overrides: ReasoningMap,
): ReasoningMap {
  return Object.fromEntries(
    models.flatMap((model) => {
      const setting = Object.hasOwn(overrides, model)
        ? overrides[model]
        : presetReasoningFor(baseUrl, model);
      return setting ? [[model, setting]] : [];
    }),
  );
}
