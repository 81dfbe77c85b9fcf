// The skill hub in the real window: a signed skill from the catalogue is installed, turned off so
// that the real Codex no longer takes it, removed into a backup, and restored.

import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { beforeEach, expect, test } from "vitest";
import { CODEX, OFFLINE_FLAGS } from "../support/codex";
import { withStandInService } from "../support/signed-in";

const setup = withStandInService();
beforeEach(() => setup.startSignedIn());

interface CodexSkill {
  name: string;
  path: string;
  enabled: boolean;
}

/** The skills that the real Codex finds in this home, as its app server lists them. */
async function codexSkills(): Promise<CodexSkill[]> {
  const { env, project } = setup.desktop.home;
  const child = spawn(CODEX, [...OFFLINE_FLAGS, "app-server"], { env, cwd: project });
  const send = (message: object) => child.stdin.write(`${JSON.stringify(message)}\n`);
  send({ id: 1, method: "initialize", params: { clientInfo: { name: "test", version: "1" } } });
  send({ method: "initialized" });
  send({ id: 2, method: "skills/list", params: { cwds: [project] } });
  try {
    for await (const line of createInterface({ input: child.stdout })) {
      const message = JSON.parse(line) as {
        id?: number;
        result?: { data: { skills: CodexSkill[] }[] };
      };
      if (message.id === 2) return message.result?.data.flatMap((entry) => entry.skills) ?? [];
    }
    throw new Error("Codex's app server ended without listing its skills");
  } finally {
    child.kill();
  }
}

/** Clicks the open dialog's button of that label. */
const clickInDialog = (label: string) =>
  setup.desktop.page.evaluate((name) => {
    const dialog = document.querySelector("[role=dialog]");
    const button = [...(dialog?.querySelectorAll("button") ?? [])].find(
      (element) => element.textContent?.trim() === name,
    );
    if (!button) throw new Error(`no ${name} in the dialog`);
    button.click();
  }, label);

const enabledInCodex = async (name: string) =>
  (await codexSkills()).find((skill) => skill.name === name)?.enabled ?? "absent";

const clickInCard = (slug: string, label: string) =>
  setup.desktop.page.evaluate(
    (card, name) => {
      const buttons = [...document.querySelectorAll(`[data-skill="${card}"] button`)];
      const button = buttons.find(
        (element) =>
          element.textContent?.trim() === name || element.getAttribute("aria-label") === name,
      );
      if (!(button instanceof HTMLElement)) throw new Error(`no ${name} in ${card}`);
      button.click();
    },
    slug,
    label,
  );

// The list of backups under its heading; the removal's dialog names the heading too.
const backupsShown = () =>
  setup.desktop.page.waitForFunction(() =>
    [...document.querySelectorAll("h2")].some(
      (heading) => heading.textContent === "可恢复的已移除 Skill",
    ),
  );

test("a signed skill is installed, turned off for Codex, removed and restored", async () => {
  const folder = join(setup.desktop.home.path, ".agents/skills/commit-helper");
  await setup.desktop.click("更多功能");
  await setup.desktop.click("技能中心");
  await setup.desktop.waitForText("提交说明助手");
  await setup.desktop.waitForText("· 共 3 个技能");
  await setup.desktop.screenshots("skill-hub-market");

  // The details tell what the package holds before anything is installed.
  await setup.desktop.page.click('[data-skill="commit-helper"]');
  await setup.desktop.waitForText("SkillHub 内容签名");
  await setup.desktop.waitForText("3 个文件");
  await setup.desktop.waitForText("声明工具依赖");
  await setup.desktop.screenshots("skill-hub-details");
  await setup.desktop.page.keyboard.press("Escape");

  await clickInCard("commit-helper", "安装");
  await setup.desktop.waitForText("“提交说明助手”已安装");
  expect(readFileSync(join(folder, "scripts/summarize.sh"), "utf8")).toContain("git diff");
  expect(await enabledInCodex("commit-helper")).toBe(true);

  await setup.desktop.click("已安装 1");
  await setup.desktop.find("停用 Skill");
  await clickInCard("commit-helper", "停用 Skill");
  await setup.desktop.waitForText("Skill 已停用。重启当前工具后生效。");
  expect(readFileSync(join(setup.desktop.home.codexHome, "config.toml"), "utf8")).toContain(
    join(folder, "SKILL.md"),
  );
  expect(await enabledInCodex("commit-helper")).toBe(false);
  await setup.desktop.screenshots("skill-hub-installed");

  await clickInCard("commit-helper", "移除");
  await setup.desktop.waitForText("移除“提交说明助手”");
  await clickInDialog("移除");
  await backupsShown();
  expect(existsSync(folder)).toBe(false);
  expect(await enabledInCodex("commit-helper")).toBe("absent");
  await setup.desktop.screenshots("skill-hub-backups");

  await setup.desktop.click("恢复");
  await setup.desktop.waitForText("“提交说明助手”已恢复。");
  expect(existsSync(join(folder, "SKILL.md"))).toBe(true);
  // It comes back as it went: still switched off.
  expect(await enabledInCodex("commit-helper")).toBe(false);

  // Removed once more, its backup is deleted for good: first which one, then what that means.
  await clickInCard("commit-helper", "移除");
  await setup.desktop.waitForText("移除“提交说明助手”");
  await clickInDialog("移除");
  await backupsShown();
  // The list of backups follows the removal a moment after its heading.
  await setup.desktop.click("删除备份");
  await setup.desktop.waitForText("删除“提交说明助手”的备份");
  const dialogText = await setup.desktop.page.$eval(
    "[role=dialog]",
    (dialog) => dialog.textContent,
  );
  expect(dialogText?.indexOf("版本 1.0.0")).toBeLessThan(dialogText?.indexOf("仅永久删除") ?? -1);
  await setup.desktop.screenshots("skill-hub-delete-backup");
  await clickInDialog("删除备份");
  await setup.desktop.waitForText("Skill 备份已永久删除。");
  expect(readdirSync(join(setup.desktop.home.path, ".agents/.pelmora-skill-hub/backups"))).toEqual(
    [],
  );
});

test("a package whose files differ from its signed list is refused, and nothing is left", async () => {
  const published = setup.service.skillHub.publish(
    { slug: "weekly-report", name: "周报整理", version: "1.0.0", source: "community" },
    { "SKILL.md": "---\nname: weekly-report\ndescription: x\n---\n" },
  );
  published.served.set("SKILL.md", Buffer.from("---\nname: weekly-report\ndescription: y\n---\n"));
  await setup.desktop.click("更多功能");
  await setup.desktop.click("技能中心");
  await setup.desktop.waitForText("周报整理");
  await clickInCard("weekly-report", "安装");
  await setup.desktop.waitForText("Skill 文件完整性校验未通过，已停止安装");
  expect(existsSync(join(setup.desktop.home.path, ".agents/skills/weekly-report"))).toBe(false);
});
