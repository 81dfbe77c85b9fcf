// The desktop CLI against the real back end: the launcher, the endpoint, and a request that the
// UI claims, runs through a guarded setting and completes.

import { execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { expect, onTestFinished, test } from "vitest";
import { Headless } from "../support/headless";
import { Home } from "../support/home";

const run = promisify(execFile);

interface Status {
  enabled: boolean;
  installed: boolean;
  cliPath: string;
  logs: { id: string; method: string; status: string }[];
}

interface Outcome {
  code: number;
  stdout: string;
  stderr: string;
}

/** A home whose path a shell would misread: quotes, a variable, blanks and Chinese. */
function oddHome(): Home {
  const parent = mkdtempSync(join(tmpdir(), "pelmora-"));
  onTestFinished(() => rmSync(parent, { recursive: true, force: true, maxRetries: 5 }));
  const path = join(parent, `it's "$HOME" 文件夹`);
  mkdirSync(path);
  return new Home(path);
}

async function cli(home: Home, launcher: string, ...words: string[]): Promise<Outcome> {
  try {
    const { stdout, stderr } = await run(launcher, words, { env: home.env });
    return { code: 0, stdout, stderr };
  } catch (failure) {
    const { code, stdout, stderr } = failure as Outcome;
    return { code, stdout, stderr };
  }
}

function endpointFile(home: Home): string {
  return join(home.path, ".local/share/com.quillmarsh.desktop.dev/cli-endpoint.json");
}

test("changes a setting through a request that the UI claims, and refuses one that has ended", async () => {
  const home = oddHome();
  const backEnd = new Headless(home.env);
  onTestFinished(async () => void (await backEnd.stop()));

  await expect(
    backEnd.invoke("set_network_proxy_mode", { mode: "system", cliRequestId: "none" }),
  ).rejects.toBe("本机访问已关闭，本次操作未执行。");
  const status = await backEnd.invoke<Status>("set_desktop_cli_enabled", { enabled: true });
  expect(status).toMatchObject({ enabled: true, installed: true });
  expect(status.cliPath).toBe(join(home.path, ".local/share/pelmora/bin/pelmora-dev"));

  const overview = await cli(home, status.cliPath, "desktop", "status", "--json");
  expect(overview.code).toBe(0);
  expect(JSON.parse(overview.stdout)).toMatchObject({ desktopRunning: true, relayReady: false });

  await backEnd.invoke("desktop_cli_controller_ready", { ready: true });
  const asked = cli(home, status.cliPath, "desktop", "settings", "set", "networkProxy", "system");
  await expect.poll(() => backEnd.events("desktop-cli-request").length).toBe(1);
  const request = backEnd.events<{ id: string; method: string; params: unknown }>(
    "desktop-cli-request",
  )[0]!;
  expect(request.params).toEqual({ key: "networkProxy", value: "system" });
  await expect(
    backEnd.invoke("set_network_proxy_mode", { mode: "system", cliRequestId: request.id }),
  ).rejects.toBe("本次请求已结束，未继续执行操作。请检查 Desktop 当前状态。");
  expect(await backEnd.invoke("desktop_cli_claim", { id: request.id })).toBe(true);
  const saved = await backEnd.invoke("set_network_proxy_mode", {
    mode: "system",
    cliRequestId: request.id,
  });
  await backEnd.invoke("desktop_cli_complete", {
    id: request.id,
    method: request.method,
    result: saved,
  });
  expect(await asked).toEqual({ code: 0, stdout: `{\n  "mode": "system"\n}\n`, stderr: "" });
  expect(await backEnd.invoke("network_proxy_preference")).toEqual({ mode: "system" });
  await expect(
    backEnd.invoke("set_network_proxy_mode", { mode: "direct", cliRequestId: request.id }),
  ).rejects.toBe("本次请求已结束，未继续执行操作。请检查 Desktop 当前状态。");

  const disabled = await cli(home, status.cliPath, "desktop", "access", "disable");
  expect(JSON.parse(disabled.stdout)).toMatchObject({ enabled: false, installed: true });
  expect(existsSync(endpointFile(home))).toBe(false);
  expect(await cli(home, status.cliPath, "desktop", "status")).toMatchObject({
    code: 1,
    stderr: "请先启动 Pelmora Desktop，并在「Pelmora CLI」中开启「启用 Pelmora CLI」。\n",
  });
});

test("reports a desktop that was killed, and serves again once it is back", async () => {
  const home = Home.temporary();
  onTestFinished(() => home.remove());
  const first = new Headless(home.env);
  const { cliPath } = await first.invoke<Status>("set_desktop_cli_enabled", { enabled: true });
  await first.kill();

  // The endpoint file stays behind, with a port that nobody listens on.
  expect(existsSync(endpointFile(home))).toBe(true);
  expect(await cli(home, cliPath, "desktop", "logs")).toEqual({
    code: 1,
    stdout: "",
    stderr: "无法连接 Pelmora Desktop。请确认应用正在运行；操作结果未确认时请勿自动重试。\n",
  });

  const second = new Headless(home.env);
  onTestFinished(async () => void (await second.stop()));
  await expect.poll(async () => (await cli(home, cliPath, "desktop", "logs")).code).toBe(0);
  expect(await cli(home, cliPath, "desktop", "Status")).toMatchObject({
    code: 1,
    stderr: "命令无效，请运行 pelmora --help 查看 Desktop 管理命令。\n",
  });
  expect(await cli(home, cliPath, "help")).toMatchObject({
    code: 1,
    stderr: "请选择 codex 或 desktop 命令。\n",
  });
  expect((await cli(home, cliPath)).stdout).toContain("pelmora desktop open <page>\n");
});
