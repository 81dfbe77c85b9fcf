import { screen, waitFor, within } from "@testing-library/react";
import { beforeEach, expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
import type { CatalogQuery, Skill } from "./commands";
import { SkillHubPage } from "./SkillHubPage";

const skill = (id: string, fields: Partial<Skill> = {}): Skill => ({
  id,
  skillName: id,
  displayName: `Skill ${id}`,
  version: "1.0.0",
  iconUrl: null,
  summary: "",
  category: "dev",
  subcategories: [],
  requiresApiKey: null,
  downloads: 0,
  installs: 0,
  stars: 0,
  source: "community",
  publisherName: null,
  publisherHandle: null,
  publisherVerified: false,
  homepage: null,
  installable: true,
  ...fields,
});

let queries: CatalogQuery[];
let statusCalls: number;

beforeEach(() => {
  queries = [];
  statusCalls = 0;
  fakeBridge.handle("skill_hub_categories", () => [{ key: "pay-skill", name: "付费" }]);
  fakeBridge.handle<{ query: CatalogQuery }>("skill_hub_catalog", ({ query }) => {
    queries.push(query);
    const installable = query.keyword !== "broken";
    return { skills: [skill("a", { installable }), skill("b", { installable })], total: 12_345 };
  });
  fakeBridge.handle("skill_hub_status", () => {
    statusCalls += 1;
    return [{ id: "a", state: "update_available" }];
  });
  fakeBridge.handle("skill_hub_installed", () => []);
  fakeBridge.handle("skill_hub_backups", () => []);
});

test("typing asks the catalogue once, for page 1, after the pause", async () => {
  const { user } = renderInFrame(<SkillHubPage />);
  await screen.findByText("Skill a");
  expect(screen.getByText("· 共 1.2 万 个技能")).toBeTruthy();
  expect(screen.getByRole("button", { name: "更新" })).toBeTruthy();
  const before = queries.length;
  await user.type(screen.getByLabelText("搜索 Skill"), "broken");
  await waitFor(() => expect(queries.length).toBe(before + 1));
  expect(queries.slice(before)).toEqual([expect.objectContaining({ keyword: "broken", page: 1 })]);
  // Items without what an install needs get no status request and no button.
  const asked = statusCalls;
  expect((await screen.findAllByText("安装信息不完整")).length).toBe(2);
  expect(statusCalls).toBe(asked);
});

test("typing on a later page asks only for the new keyword's first page", async () => {
  const { user } = renderInFrame(<SkillHubPage />);
  await screen.findByText("Skill a");
  await user.click(screen.getByRole("button", { name: "下一页" }));
  await waitFor(() => expect(queries.at(-1)?.page).toBe(2));
  await screen.findByText("第 2 / 618 页，共 12345 个");
  const before = queries.length;
  await user.type(screen.getByLabelText("搜索 Skill"), "lint");
  await waitFor(() => expect(queries.length).toBe(before + 1));
  await new Promise((resolve) => setTimeout(resolve, 400));
  expect(queries.slice(before)).toEqual([expect.objectContaining({ keyword: "lint", page: 1 })]);
});

test("the paid category has no trending order of its own", async () => {
  const { user } = renderInFrame(<SkillHubPage />);
  await screen.findByText("Skill a");
  await user.click(screen.getByRole("button", { name: "近期飙升" }));
  await waitFor(() => expect(queries.at(-1)?.sortBy).toBe("rank"));
  await user.click(screen.getByRole("combobox", { name: "场景分类" }));
  await user.click(await screen.findByRole("option", { name: "付费" }));
  await waitFor(() =>
    expect(queries.at(-1)).toMatchObject({ category: "pay-skill", sortBy: "score" }),
  );
});

test("the details name a verified publisher with its mark", async () => {
  fakeBridge.handle("skill_hub_catalog", () => ({
    skills: [skill("a", { publisherName: "Pelmora Labs", publisherVerified: true })],
    total: 1,
  }));
  fakeBridge.handle("skill_hub_package_info", () => null);
  const { user } = renderInFrame(<SkillHubPage />);
  await user.click(await screen.findByText("Skill a"));
  const details = within(await screen.findByRole("dialog"));
  const block = details.getByText("发布者").parentElement as HTMLElement;
  expect(within(block).getByText("Pelmora Labs")).toBeTruthy();
  expect(within(block).getByRole("img", { name: "SkillHub 认证发布者" })).toBeTruthy();
});
