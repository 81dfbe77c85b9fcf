// Which models of which relays are written into Codex's model menu, and how that is stored.

import { isRecord } from "@/frame/storage";
import { normalizeReasoningMap, type ReasoningMap } from "./reasoning";
import { BUILT_IN, cleanModelList } from "./relay";

export interface RelayInjection {
  /** The service's own models are offered through this relay too. */
  enabled: boolean;
  customModels: string[];
  modelReasoning: ReasoningMap;
}

/** By relay key. */
export type InjectionSettings = ReadonlyMap<string, RelayInjection>;

const VERSION = 3;

export function cleanInjection(entry: Record<string, unknown>): RelayInjection {
  return {
    enabled: entry.enabled === true,
    customModels: cleanModelList(entry.customModels),
    modelReasoning: normalizeReasoningMap(entry.modelReasoning),
  };
}

/** Each version's entries, and how one reads as the fields of the present version. */
function storedEntries(stored: Record<string, unknown>): [string, unknown][] {
  const { version, providers } = stored;
  if (version === VERSION && isRecord(providers)) return Object.entries(providers);
  if (version === 2 && isRecord(providers)) {
    return Object.entries(providers)
      .filter(([, models]) => Array.isArray(models))
      .map(([key, customModels]) => [key, { enabled: true, customModels }]);
  }
  return Object.entries(stored)
    .filter(([, models]) => Array.isArray(models) && models.length > 0)
    .map(([key]) => [key, { enabled: true }]);
}

export function decodeInjectionSettings(stored: unknown): InjectionSettings {
  const settings = new Map<string, RelayInjection>();
  for (const [key, entry] of isRecord(stored) ? storedEntries(stored) : []) {
    if (key !== BUILT_IN && isRecord(entry)) settings.set(key, cleanInjection(entry));
  }
  return settings;
}

export const encodeInjectionSettings = (settings: InjectionSettings) => ({
  version: VERSION,
  providers: Object.fromEntries(settings),
});

/** Whether the entry puts anything into the menu. */
export const isSelected = (entry: RelayInjection) => entry.enabled || entry.customModels.length > 0;

/** A relay's models in the menu. */
export function mergedModels(
  { enabled, customModels }: Pick<RelayInjection, "enabled" | "customModels">,
  defaultModels: readonly string[],
): string[] {
  return cleanModelList([...(enabled ? defaultModels : []), ...customModels]);
}
