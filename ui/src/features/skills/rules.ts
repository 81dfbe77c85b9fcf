// What the skill hub page shows for each state and number, as plain rules.

import type { Tone } from "@/controls";
import type { InstalledEntry, Skill, SkillState, SortKey } from "./commands";

type BadgeKey =
  | "skillHub.installed"
  | "skillHub.updateAvailable"
  | "skillHub.newerLocal"
  | "skillHub.modified"
  | "skillHub.pathConflict"
  | "skillHub.localOther";
type HintKey = "skillHub.newerLocalHint" | "skillHub.modifiedHint" | "skillHub.pathConflictHint";
type SourceKey =
  | "skillHub.source.official"
  | "skillHub.source.enterprise"
  | "skillHub.source.community"
  | "skillHub.source.clawhub"
  | "skillHub.source.unknown";

export const PAGE_SIZE = 20;
export const SEARCH_DELAY_MS = 350;

interface StateView {
  badge?: { text: BadgeKey; tone: Tone };
  hint?: HintKey;
  removable: boolean;
}

export const STATE_VIEWS: Record<SkillState, StateView> = {
  not_installed: { removable: false },
  current: { badge: { text: "skillHub.installed", tone: "success" }, removable: true },
  update_available: {
    badge: { text: "skillHub.updateAvailable", tone: "primary" },
    removable: true,
  },
  newer_local: {
    badge: { text: "skillHub.newerLocal", tone: "warning" },
    hint: "skillHub.newerLocalHint",
    removable: true,
  },
  modified: {
    badge: { text: "skillHub.modified", tone: "warning" },
    hint: "skillHub.modifiedHint",
    removable: true,
  },
  path_conflict: {
    badge: { text: "skillHub.pathConflict", tone: "warning" },
    hint: "skillHub.pathConflictHint",
    removable: false,
  },
  local: { badge: { text: "skillHub.localOther", tone: "success" }, removable: true },
};

/** Only what this program installed may be removed, and only in a state that allows it. */
export const canRemove = (state: SkillState | undefined, entry: InstalledEntry | undefined) =>
  !!state && !!entry?.managed && STATE_VIEWS[state].removable;

export type InstallAction =
  { kind: "none" } | { kind: "unsupported" } | { kind: "button"; update: boolean };

export function installAction(skill: Skill, state: SkillState | undefined): InstallAction {
  if (state === "local") return { kind: "none" };
  if (!skill.installable) return { kind: "unsupported" };
  if (state !== "not_installed" && state !== "update_available") return { kind: "none" };
  return { kind: "button", update: state === "update_available" };
}

/** The header's count: "-" when unknown, else in 万 or 千 from there on. */
export function formatCatalogCount(count: number | null | undefined): string {
  if (count == null || !Number.isFinite(count) || count < 0) return "-";
  if (count >= 10_000) return `${(count / 10_000).toFixed(1)} 万`;
  if (count >= 1_000) return `${(count / 1_000).toFixed(1)} 千`;
  return String(Math.trunc(count));
}

const compact = new Intl.NumberFormat("zh-CN", { notation: "compact", maximumFractionDigits: 1 });
export const formatPopularity = (count: number) => compact.format(count);

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;
}

/** "@handle/id", or the id alone when no publisher is named. */
export function publisherLine(skill: Skill): string {
  const who = skill.publisherHandle || skill.publisherName;
  return who ? `@${who}/${skill.id}` : skill.id;
}

/** The texts of the source filter's values and of a skill's source. */
export function sourceText(source: string | null): SourceKey {
  switch (source) {
    case "official":
      return "skillHub.source.official";
    case "enterprise":
      return "skillHub.source.enterprise";
    case "community":
      return "skillHub.source.community";
    case "clawhub":
    case "openshelf":
      return "skillHub.source.clawhub";
    default:
      return "skillHub.source.unknown";
  }
}

/** A paid category has no curated or trending order of its own. */
export function sortForCategory(category: string, sort: SortKey): SortKey {
  return category === "pay-skill" && (sort === "curated_score" || sort === "rank") ? "score" : sort;
}

/** The installed tab's search, as one types. */
export function filterInstalled(entries: readonly InstalledEntry[], search: string) {
  const needle = search.trim().toLocaleLowerCase();
  if (!needle) return entries;
  return entries.filter(({ skill }) =>
    `${skill.displayName} ${skill.summary} ${skill.id}`.toLocaleLowerCase().includes(needle),
  );
}

export const pageCount = (total: number) => Math.max(1, Math.ceil(total / PAGE_SIZE));

/** The status query's key: what is shown, by id and version. */
export const statusKey = (skills: readonly Skill[]) =>
  skills.map((skill) => `${skill.id}:${skill.version ?? ""}`).join("|");
