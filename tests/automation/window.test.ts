// The Pelmora CLI page in the real window, and a setting that the command line changes through
// the window, from a launcher whose path a shell would misread.

import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterEach, beforeEach, expect, test } from "vitest";
import { OFFLINE_FLAGS } from "../support/codex";
import { withStandInService } from "../support/signed-in";

const run = promisify(execFile);

let parent: string;
let dataHome: string;

afterEach(() => rmSync(parent, { recursive: true, force: true, maxRetries: 5 }));
const setup = withStandInService();
beforeEach(async () => {
  // The launcher lies in the data folder, here one whose path a shell would misread.
  parent = mkdtempSync(join(tmpdir(), "pelmora-"));
  dataHome = join(parent, `it's "$HOME" 文件夹`);
  mkdirSync(dataHome);
  await setup.startSignedIn({ env: { XDG_DATA_HOME: dataHome } });
});

test("switches local access on in the page, and the command line changes a setting through the window", async () => {
  await setup.desktop.click("更多功能");
  await setup.desktop.click("Pelmora CLI");
  await setup.desktop.waitForText("启用 Pelmora CLI");
  await setup.desktop.click("启用 Pelmora CLI");
  const launcher = join(dataHome, "pelmora/bin/pelmora-dev");
  await setup.desktop.waitForText(launcher);

  const { stdout } = await run(launcher, ["desktop", "settings", "set", "networkProxy", "system"], {
    env: setup.desktop.home.env,
  });
  expect(JSON.parse(stdout)).toEqual({ mode: "system" });
  const settings = await run(launcher, ["desktop", "settings", "get"], {
    env: setup.desktop.home.env,
  });
  expect(JSON.parse(settings.stdout)).toMatchObject({ networkProxy: { mode: "system" } });
  const providers = await run(launcher, ["desktop", "providers", "list"], {
    env: setup.desktop.home.env,
  });
  expect(JSON.parse(providers.stdout)).toEqual({
    mode: "exclusive",
    activeId: "morapel",
    providers: [{ id: "morapel", name: "Pelmora", kind: "built_in" }],
  });
  await setup.desktop.waitForText("查询或打开页面 · 已完成");

  // A context window is applied by a restart of the running service, after which the service is
  // free for the next request.
  const window = await run(
    launcher,
    ["desktop", "settings", "set", "contextWindow", '{"mode":"global","global":400000}'],
    { env: setup.desktop.home.env },
  );
  expect(JSON.parse(window.stdout)).toEqual({ saved: true, applied: "applied" });

  // A stop waits in the shared stop dialog, and holds the window meanwhile: a second request is
  // claimed and refused, not queued.
  const stopping = run(launcher, ["desktop", "service", "stop"], {
    env: setup.desktop.home.env,
  }).catch((failure: unknown) => failure);
  await setup.desktop.waitForText("停止 Pelmora 服务");
  const second = run(launcher, ["desktop", "settings", "get"], { env: setup.desktop.home.env });
  await expect(second).rejects.toMatchObject({
    stderr: "Desktop 正在处理另一项 CLI 操作，请稍后重试。\n",
  });
  await setup.desktop.click("取消");
  expect(await stopping).toMatchObject({ code: 1, stderr: "停止服务操作已取消。\n" });

  // A reload takes the window's requests with it: the waiting stop ends at once, not at its
  // deadline, and the window that comes back serves the next one.
  const reloaded = run(launcher, ["desktop", "service", "stop"], {
    env: setup.desktop.home.env,
  }).catch((failure: unknown) => failure);
  await setup.desktop.waitForText("停止 Pelmora 服务");
  await setup.desktop.page.reload();
  expect(await reloaded).toMatchObject({
    code: 1,
    stderr: "Desktop 会话已结束，操作结果未确认，请检查 Desktop 状态，勿自动重试。\n",
  });
  await setup.desktop.waitForText("运行中 · 运行详情");
  const after = await run(launcher, ["desktop", "settings", "get"], {
    env: setup.desktop.home.env,
  });
  expect(JSON.parse(after.stdout)).toMatchObject({ networkProxy: { mode: "system" } });
  await setup.desktop.click("更多功能");
  await setup.desktop.click("Pelmora CLI");
  await setup.desktop.waitForText("停止服务 · 结果未确认");

  // A real Codex turn through the window's gateway, which the page logs as a task.
  const running = run(
    launcher,
    ["codex", "exec", "--json", "--skip-git-repo-check", ...OFFLINE_FLAGS, "Say hello"],
    { env: setup.desktop.home.env, cwd: setup.desktop.home.project },
  );
  // Codex reads a prompt from its input too, so that input is closed.
  running.child.stdin?.end();
  const turn = await running;
  expect(turn.stdout).toContain('"type":"turn.completed"');
  await setup.desktop.waitForText("调用 Codex CLI (exec) · 进程正常退出 · 退出码 0");

  // The companion skill goes into the agents' shared folder, named for the development launcher.
  await setup.desktop.click("安装配套 Skill");
  await setup.desktop.waitForText("配套 Skill 已安装。");
  const skill = readFileSync(
    join(setup.desktop.home.path, ".agents/skills/pelmora-dev/SKILL.md"),
    "utf8",
  );
  expect(skill).toContain("`pelmora-dev desktop status --json`");
  await setup.desktop.screenshots("desktop-cli");
});
