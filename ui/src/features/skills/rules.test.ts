import { describe, expect, test } from "vitest";
import type { InstalledEntry, Skill } from "./commands";
import {
  canRemove,
  filterInstalled,
  formatCatalogCount,
  formatSize,
  installAction,
  pageCount,
  publisherLine,
  sortForCategory,
} from "./rules";

const skill = (fields: Partial<Skill> = {}): Skill => ({
  id: "demo",
  skillName: "demo",
  displayName: "Demo",
  version: "1.0.0",
  iconUrl: null,
  summary: "Does things",
  category: "dev",
  subcategories: [],
  requiresApiKey: null,
  downloads: 0,
  installs: 0,
  stars: 0,
  source: "official",
  publisherName: null,
  publisherHandle: null,
  publisherVerified: false,
  homepage: null,
  installable: true,
  ...fields,
});

describe("skill hub rules", () => {
  test("numbers", () => {
    expect(formatCatalogCount(12_345)).toBe("1.2 万");
    expect(formatCatalogCount(1_500)).toBe("1.5 千");
    expect(formatCatalogCount(999)).toBe("999");
    expect(formatCatalogCount(-1)).toBe("-");
    expect(formatCatalogCount(Number.NaN)).toBe("-");
    expect(formatCatalogCount(undefined)).toBe("-");
    expect([formatSize(1023), formatSize(1536), formatSize(3 * 1024 * 1024)]).toEqual([
      "1023 B",
      "1.5 KiB",
      "3.0 MiB",
    ]);
    expect([pageCount(0), pageCount(20), pageCount(21)]).toEqual([1, 1, 2]);
  });

  test("the install button follows the state", () => {
    expect(installAction(skill(), "not_installed")).toEqual({ kind: "button", update: false });
    expect(installAction(skill(), "update_available")).toEqual({ kind: "button", update: true });
    expect(installAction(skill(), "modified")).toEqual({ kind: "none" });
    expect(installAction(skill(), undefined)).toEqual({ kind: "none" });
    expect(installAction(skill({ installable: false }), "not_installed")).toEqual({
      kind: "unsupported",
    });
    expect(installAction(skill({ installable: false }), "local")).toEqual({ kind: "none" });
  });

  test("only a managed skill in a removable state can be removed", () => {
    const entry = (managed: boolean): InstalledEntry => ({
      skill: skill(),
      status: { id: "demo", state: "current" },
      enabled: true,
      managed,
    });
    expect(canRemove("path_conflict", entry(true))).toBe(false);
    expect(canRemove("modified", entry(true))).toBe(true);
    expect(canRemove("local", entry(false))).toBe(false);
    expect(canRemove("current", undefined)).toBe(false);
  });

  test("paid skills have no curated order, and the installed search looks at three texts", () => {
    expect(sortForCategory("pay-skill", "rank")).toBe("score");
    expect(sortForCategory("pay-skill", "stars")).toBe("stars");
    expect(sortForCategory("dev", "rank")).toBe("rank");
    const entries = [
      { skill: skill({ id: "a", displayName: "Alpha" }) },
      { skill: skill({ id: "beta-tool", displayName: "Beta", summary: "x" }) },
    ] as InstalledEntry[];
    expect(filterInstalled(entries, " ALPHA ").map((e) => e.skill.id)).toEqual(["a"]);
    expect(filterInstalled(entries, "tool").map((e) => e.skill.id)).toEqual(["beta-tool"]);
    expect(publisherLine(skill({ publisherName: "Labs" }))).toBe("@Labs/demo");
    expect(publisherLine(skill({ publisherHandle: "labs", publisherName: "Labs" }))).toBe(
      "@labs/demo",
    );
    expect(publisherLine(skill())).toBe("demo");
  });
});
