// The arrangement of the further features: up to four common ones, which the sidebar shows too,
// and the others. It is kept per user, workspace and distributor state.

import { isRecord, storedJson } from "@/frame/storage";

/** Every further feature, in the order that the directory starts from. */
export const FEATURE_KEYS = [
  "tutorial",
  "skills",
  "localefix",
  "customrelay",
  "chattransfer",
  "contextwindow",
  "distributor",
  "apikeys",
  "automation",
  "workbuddy",
] as const;

export type FeatureKey = (typeof FEATURE_KEYS)[number];
export type Zone = "common" | "other";

export interface MoreFeaturesLayout {
  common: FeatureKey[];
  other: FeatureKey[];
}

export const COMMON_LIMIT = 4;
const DEFAULT_COMMON: readonly FeatureKey[] = FEATURE_KEYS.slice(0, COMMON_LIMIT);

export const isFeatureKey = (value: unknown): value is FeatureKey =>
  typeof value === "string" && (FEATURE_KEYS as readonly string[]).includes(value);

/** Every available key exactly once, in the stored places where it has one. */
export function normalizeMoreFeaturesLayout(
  stored: unknown,
  available: readonly FeatureKey[],
): MoreFeaturesLayout {
  const list = (name: Zone) =>
    isRecord(stored) && Array.isArray(stored[name]) ? (stored[name] as unknown[]) : [];
  const placed = new Set<FeatureKey>();
  const keep = (keys: unknown[]) =>
    keys.filter((key): key is FeatureKey => {
      if (!isFeatureKey(key) || !available.includes(key) || placed.has(key)) return false;
      placed.add(key);
      return true;
    });
  const common = keep(list("common"));
  const other = keep(list("other"));
  for (const key of available) {
    if (placed.has(key)) continue;
    placed.add(key);
    if (DEFAULT_COMMON.includes(key) && common.length < COMMON_LIMIT) common.push(key);
    else other.push(key);
  }
  return {
    common: common.slice(0, COMMON_LIMIT),
    other: [...common.slice(COMMON_LIMIT), ...other],
  };
}

export function zoneOf(layout: MoreFeaturesLayout, key: FeatureKey): Zone | null {
  if (layout.common.includes(key)) return "common";
  return layout.other.includes(key) ? "other" : null;
}

const clamp = (index: number, limit: number) =>
  Number.isFinite(index) ? Math.min(Math.max(Math.trunc(index), 0), limit) : limit;

const sameList = (a: readonly FeatureKey[], b: readonly FeatureKey[]) =>
  a.length === b.length && a.every((key, i) => key === b[i]);

/** Puts `key` at `index` of `zone`; the same object when nothing changes. */
export function moveFeature(
  layout: MoreFeaturesLayout,
  key: FeatureKey,
  zone: Zone,
  index: number,
): MoreFeaturesLayout {
  const from = zoneOf(layout, key);
  if (!from) return layout;
  const common = layout.common.filter((k) => k !== key);
  let other = layout.other.filter((k) => k !== key);
  if (zone === "common") {
    const limit =
      from === "other" && layout.common.length >= COMMON_LIMIT ? COMMON_LIMIT - 1 : common.length;
    common.splice(clamp(index, limit), 0, key);
    if (common.length > COMMON_LIMIT) other = [common.pop()!, ...other];
  } else {
    other.splice(clamp(index, other.length), 0, key);
  }
  return sameList(common, layout.common) && sameList(other, layout.other)
    ? layout
    : { common, other };
}

/** Where a layout is kept: one for each user, workspace and distributor state. */
export function layoutStorageKey(
  userId: string | null | undefined,
  workspaceId: string,
  distributor: boolean,
): string {
  const user = encodeURIComponent(userId || "anonymous");
  return `pelmora.moreFeaturesLayout.v1.${user}.${encodeURIComponent(workspaceId)}.${distributor ? "d" : "n"}`;
}

/** The stored layout, normalised; the default one when nothing usable is stored. */
export function readMoreFeaturesLayout(
  storageKey: string,
  available: readonly FeatureKey[],
): MoreFeaturesLayout {
  return storedJson(storageKey, (value) => normalizeMoreFeaturesLayout(value, available)).read();
}

/** Storage failures drop the write. */
export function writeMoreFeaturesLayout(storageKey: string, layout: MoreFeaturesLayout): void {
  storedJson(storageKey, (value) => value).write(layout);
}
