// The archived chat clean-up in the real window: it scans what the real Codex archived, shows its
// totals, deletes a whole folder's chats through the real Codex, and stops midway when asked.

import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { CODEX } from "../support/codex";
import { DesktopSession } from "../support/desktop-session";
import { Home } from "../support/home";
import { withStandInService } from "../support/signed-in";

const FIXTURE = new URL("../../src/features/codex/sessions/testdata/home/", import.meta.url);
const CHATS = 24;

let session: DesktopSession;
let home: Home;

const archive = () => join(home.codexHome, "archived_sessions");

/** Copies of a session that the real Codex archived, in the project and in a folder now gone. */
function archiveChats(): void {
  const [archived] = readdirSync(new URL("archived_sessions", FIXTURE));
  const [origin] = readFileSync(new URL("ORIGIN", FIXTURE), "utf8").split("\n");
  const text = readFileSync(new URL(`archived_sessions/${archived}`, FIXTURE), "utf8");
  const project = join(dirname(origin!), "project");
  mkdirSync(archive(), { recursive: true });
  // Codex's index gives the titles (a row for each copy, like the archived one's), its memories
  // the memory states.
  const rows: string[] = [];
  const memories: string[] = [];
  for (let i = 0; i < CHATS; i++) {
    const id = `01a2bf35-0000-7000-8000-${String(i).padStart(12, "0")}`;
    rows.push(`update t set id = '${id}', title = '整理第 ${i + 1} 批测试用例';`);
    rows.push("insert into threads select * from t;");
    if (i % 3 < 2) memories.push(`('${id}', 0, '', '', 0, ${i % 3})`);
    const cwd = i < CHATS - 2 ? home.project : "/gone/old-project";
    const body = text.replaceAll(project, cwd) + "x".repeat(i * 2000);
    writeFileSync(join(archive(), `rollout-2026-12-2${i % 9}T10-00-00-${id}.jsonl`), body);
  }
  const sql = (file: string, script: string) =>
    execFileSync("sqlite3", [join(home.codexHome, file), script]);
  copyFileSync(new URL("state_5.sqlite", FIXTURE), join(home.codexHome, "state_5.sqlite"));
  sql(
    "state_5.sqlite",
    `create temp table t as select * from threads where archived = 1; ${rows.join(" ")}`,
  );
  copyFileSync(new URL("memories_1.sqlite", FIXTURE), join(home.codexHome, "memories_1.sqlite"));
  sql(
    "memories_1.sqlite",
    "insert into stage1_outputs (thread_id, source_updated_at, raw_memory, rollout_summary, " +
      `generated_at, selected_for_phase2) values ${memories.join(",")};`,
  );
  writeFileSync(
    join(home.codexHome, ".codex-global-state.json"),
    JSON.stringify({ "local-projects": { p: { name: "演示项目", rootPaths: [home.project] } } }),
  );
  writeFileSync(join(home.codexHome, "config.toml"), "[analytics]\nenabled = false\n");
}

afterEach(() => session?.dispose());
const setup = withStandInService();
beforeEach(async () => {
  home = Home.temporary();
  archiveChats();
  session = await DesktopSession.start();
  await setup.startSignedIn({
    home,
    env: { ...session.env, PATH: `${join(home.path, "bin")}:${dirname(CODEX)}:/usr/bin:/bin` },
  });
});

test("scans, shows its totals, deletes a folder's chats and stops midway", async () => {
  await setup.desktop.click("更多功能");
  await setup.desktop.click("聊天记录管理");
  await setup.desktop.click("清理聊天记录");
  await setup.desktop.waitForText(`已归档 ${CHATS} 个聊天`);
  await setup.desktop.waitForText("运行环境正常,可以清理");
  await setup.desktop.waitForText("项目文件夹已不存在");
  await setup.desktop.screenshots("cleanup");
  await setup.desktop.click("所有项目");
  await setup.desktop.waitForText("直接在该文件夹中开始的对话,它未被添加为项目");
  await setup.desktop.screenshots("cleanup-filter");
  await setup.desktop.page.keyboard.press("Escape");

  await setup.desktop.click("更多操作");
  await setup.desktop.click("删除该项目中的全部聊天");
  await setup.desktop.waitForText(`这将永久删除「演示项目」中的 ${CHATS - 2} 条本地已归档聊天`);
  await setup.desktop.screenshots("cleanup-confirm");
  await setup.desktop.click("删除");
  await setup.desktop.waitForText("正在清理 ");
  await setup.desktop.screenshots("cleanup-deleting");
  await setup.desktop.click("停止");
  await setup.desktop.waitForText("已停止。本次清理了");

  const left = readdirSync(archive()).length;
  expect(left).toBeGreaterThan(2);
  expect(left).toBeLessThan(CHATS);
  await setup.desktop.waitForText(`已归档 ${left} 个聊天`);
  await setup.desktop.screenshots("cleanup-stopped");

  // A scan afresh finds what the list shows.
  await setup.desktop.click("重新扫描");
  await setup.desktop.waitForText(`已归档 ${left} 个聊天`);
});
