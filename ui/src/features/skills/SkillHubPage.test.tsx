import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
import { useToast } from "@/frame/toast";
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
  // An order chosen while typing starts from the first page at once.
  await user.click(screen.getByRole("button", { name: "下一页" }));
  await waitFor(() => expect(queries.at(-1)?.page).toBe(2));
  await user.type(screen.getByLabelText("搜索 Skill"), "s");
  await user.click(screen.getByRole("button", { name: "下载量" }));
  await waitFor(() =>
    expect(queries.at(-1)).toMatchObject({ keyword: "lints", sortBy: "downloads", page: 1 }),
  );
  expect(queries.every((query) => query.sortBy !== "downloads" || query.page === 1)).toBe(true);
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

test("an icon that failed to load is not asked for again, in the details or after a tab change", async () => {
  const icon = "https://icons.example/broken.png";
  fakeBridge.handle("skill_hub_catalog", () => ({
    skills: [skill("a", { iconUrl: icon })],
    total: 1,
  }));
  fakeBridge.handle("skill_hub_package_info", () => null);
  const { user } = renderInFrame(<SkillHubPage />);
  await screen.findByText("Skill a");
  const images = () => document.querySelectorAll(`img[src="${icon}"]`);
  expect(images()).toHaveLength(1);
  fireEvent.error(images()[0]!);
  await waitFor(() => expect(images()).toHaveLength(0));

  await user.click(screen.getByText("Skill a"));
  await screen.findByRole("dialog");
  expect(images()).toHaveLength(0);
  await user.keyboard("{Escape}");
  await user.click(screen.getByRole("tab", { name: "已安装 0" }));
  await user.click(screen.getByRole("tab", { name: "市场" }));
  await screen.findByText("Skill a");
  expect(images()).toHaveLength(0);
});

test("the installed tab turns a skill off, refuses a removal inside its dialog, then removes and restores it", async () => {
  let installedList = [
    { skill: skill("a"), status: { id: "a", state: "current" }, enabled: true, managed: true },
    {
      skill: skill("loc", { source: null, installable: false }),
      status: { id: "loc", state: "local" },
      enabled: true,
      managed: false,
    },
  ];
  let backupList: unknown[] = [];
  fakeBridge.handle("skill_hub_installed", () => installedList);
  fakeBridge.handle("skill_hub_backups", () => backupList);
  let refuse = true;
  fakeBridge.handle("remove_skill_hub_skill", () => {
    if (refuse) throw "Skill 所有权信息不匹配，已停止操作";
    installedList = installedList.slice(1);
    backupList = [
      {
        id: "b1",
        skillId: "a",
        displayName: "Skill a",
        version: "1.0.0",
        reason: "removed",
        createdAtMs: 1,
      },
    ];
    return null;
  });
  fakeBridge.handle("restore_skill_hub_backup", () => null);
  fakeBridge.handle("set_skill_hub_skill_enabled", () => null);
  const { user } = renderInFrame(<SkillHubPage />);
  await user.click(await screen.findByRole("tab", { name: "已安装 2" }));
  const card = (id: string) => document.querySelector(`[data-skill="${id}"]`) as HTMLElement;
  await screen.findByText("Skill loc");
  expect(within(card("loc")).queryByRole("button", { name: "移除" })).toBeNull();
  expect(within(card("loc")).getAllByText("其他本机 Skill").length).toBe(2);
  await user.click(within(card("a")).getByRole("switch", { name: "停用 Skill" }));
  await waitFor(() => expect(useToast.getState()?.text).toBe("Skill 已停用。重启当前工具后生效。"));
  await user.click(within(card("a")).getByRole("button", { name: "移除" }));
  const dialog = within(await screen.findByRole("dialog"));
  expect(dialog.getByText("移除“Skill a”")).toBeTruthy();
  await user.click(dialog.getByRole("button", { name: "移除" }));
  await dialog.findByText("Skill 所有权信息不匹配，已停止操作");
  expect(screen.getAllByText("Skill 所有权信息不匹配，已停止操作").length).toBe(1);
  refuse = false;
  await user.click(dialog.getByRole("button", { name: "移除" }));
  await waitFor(() => expect(useToast.getState()?.text).toBe("“Skill a”已移除。"));
  expect(screen.queryByRole("dialog")).toBeNull();
  await screen.findByText("可恢复的已移除 Skill");
  await user.click(screen.getByRole("button", { name: "恢复" }));
  await waitFor(() => expect(useToast.getState()?.text).toBe("“Skill a”已恢复。"));
  expect(fakeBridge.callsOf("restore_skill_hub_backup")).toEqual([{ backupId: "b1" }]);
});
