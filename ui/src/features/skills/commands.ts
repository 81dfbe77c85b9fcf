import { invoke } from "@/frame/bridge";

export type SortKey = "score" | "curated_score" | "rank" | "downloads" | "stars" | "updated_at";
export const SORT_KEYS: readonly SortKey[] = [
  "score",
  "curated_score",
  "rank",
  "downloads",
  "stars",
  "updated_at",
];

/** "openshelf" is the catalogue's name for the skills it takes over from ClawHub. */
export type SourceFilter = "all" | "openshelf" | "community";
export type ApiKeyFilter = "all" | "required" | "none";

export interface CatalogQuery {
  keyword?: string;
  category?: string;
  source?: Exclude<SourceFilter, "all">;
  apiKey?: Exclude<ApiKeyFilter, "all">;
  sortBy: SortKey;
  page: number;
  pageSize: number;
}

/** A skill of the catalogue, or one found on this computer. A text nobody gave is "". */
export interface Skill {
  id: string;
  skillName: string;
  displayName: string;
  version: string | null;
  iconUrl: string | null;
  summary: string;
  category: string;
  subcategories: { key: string; name: string }[];
  requiresApiKey: boolean | null;
  downloads: number;
  installs: number;
  stars: number;
  source: string | null;
  publisherName: string | null;
  publisherHandle: string | null;
  publisherVerified: boolean;
  homepage: string | null;
  installable: boolean;
}

export type SkillState =
  | "not_installed"
  | "current"
  | "update_available"
  | "newer_local"
  | "modified"
  | "path_conflict"
  | "local";

export interface SkillStatus {
  id: string;
  state: SkillState;
}

export interface CatalogPage {
  skills: Skill[];
  total: number;
}

export interface Category {
  key: string;
  name: string;
}

export interface InstalledEntry {
  skill: Skill;
  status: SkillStatus;
  enabled: boolean;
  managed: boolean;
}

export interface SkillBackup {
  id: string;
  displayName: string;
  version: string;
  reason: string;
}

export interface PackageInfo {
  fileCount: number;
  totalBytes: number;
  hasScripts: boolean;
  hasAssets: boolean;
  hasDependencies: boolean | null;
  signed: boolean;
}

export const skillHubApi = {
  categories: () => invoke<Category[]>("skill_hub_categories"),
  catalog: (query: CatalogQuery) => invoke<CatalogPage>("skill_hub_catalog", { query }),
  status: (skills: readonly Skill[]) =>
    invoke<SkillStatus[]>("skill_hub_status", {
      catalog: skills
        .filter((skill) => skill.installable)
        .map(({ id, skillName, version }) => ({ id, skillName, version, checksum: null })),
    }),
  installed: () => invoke<InstalledEntry[]>("skill_hub_installed"),
  packageInfo: (skill: Skill) =>
    invoke<PackageInfo>("skill_hub_package_info", { slug: skill.id, version: skill.version }),
  install: (skill: Skill) =>
    invoke<unknown>("install_skill_hub_skill", {
      request: {
        slug: skill.id,
        version: skill.version,
        displayName: skill.displayName,
        iconUrl: skill.iconUrl,
      },
    }),
  remove: (id: string) => invoke<unknown>("remove_skill_hub_skill", { id }),
  setEnabled: (id: string, enabled: boolean) =>
    invoke<unknown>("set_skill_hub_skill_enabled", { id, enabled }),
  backups: () => invoke<SkillBackup[]>("skill_hub_backups"),
  restoreBackup: (id: string) => invoke<unknown>("restore_skill_hub_backup", { backupId: id }),
  deleteBackup: (id: string) => invoke<unknown>("delete_skill_hub_backup", { backupId: id }),
};
