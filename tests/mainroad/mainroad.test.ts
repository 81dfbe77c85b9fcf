// The product's reason to exist, in the real window against the real back end: sign in, the
// service switches on by itself, and the real Codex answers through the gateway.

import { once } from "node:events";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { expect, test } from "vitest";
import { DEMO_INVITE_CODE, DEMO_PHONE, SIGN_IN_CODE } from "../../tools/service/state";
import { runCodex } from "../support/codex";
import { waitFor } from "../support/desktop";
import { withStandInService } from "../support/signed-in";

const setup = withStandInService();

interface GatewayStatus {
  running: boolean;
  port: number;
}

const codexFile = (name: string) => join(setup.desktop.home.codexHome, name);
const codexConfig = () => readFileSync(codexFile("config.toml"), "utf8");
const gatewayStatus = () => setup.desktop.invoke<GatewayStatus>("codex_proxy_status");

/** Codex's files as they would be had we never been there. */
function expectNothingOfOursInCodex(): void {
  for (const name of ["config.toml", "auth.json"]) {
    const text = existsSync(codexFile(name)) ? readFileSync(codexFile(name), "utf8") : "";
    expect(text, name).not.toMatch(/127\.0\.0\.1|pelmoralocal-|pelmora/i);
  }
}

async function startSignedIn(): Promise<GatewayStatus> {
  await setup.start();
  await setup.desktop.click("开始使用");
  await signIn();
  return waitForActiveService();
}

async function openSettings(phone = DEMO_PHONE): Promise<void> {
  await setup.desktop.click(phone);
  await setup.desktop.click("设置");
}

async function signIn(phone = DEMO_PHONE): Promise<void> {
  await setup.desktop.fill("手机号", phone);
  await setup.desktop.click("获取验证码");
  await setup.desktop.fill("验证码", SIGN_IN_CODE);
  await setup.desktop.click("继续");
}

async function waitForActiveService(): Promise<GatewayStatus> {
  await setup.desktop.waitForText("运行中 · 运行详情");
  return setup.desktop.invoke<GatewayStatus>("codex_proxy_status");
}

test("from a fresh profile: sign in, the service comes on, Codex answers, and a restart resumes", async () => {
  await setup.start();

  // The first screen looks for Codex. There is no desktop app on Linux, but the CLI will do.
  await setup.desktop.waitForText("Codex CLI 已安装");
  await setup.desktop.click("开始使用");
  await signIn();

  const gateway = await waitForActiveService();
  expect(gateway.running).toBe(true);
  expect(codexConfig()).toContain(`127.0.0.1:${gateway.port}`);
  // The service's key stays with the gateway: Codex holds only the local token.
  const { relayKey } = setup.service.account().devices.find(({ kind }) => kind === "desktop")!;
  expect(relayKey).toBeTruthy();
  const codexFiles =
    codexConfig() + readFileSync(join(setup.desktop.home.codexHome, "auth.json"), "utf8");
  expect(codexFiles).not.toContain(relayKey!);

  const run = await runCodex(setup.desktop.home, "Say hello.");
  expect(run.exitCode, run.stderr).toBe(0);
  expect(run.answer).toBeTruthy();
  expect(setup.service.account().charges.length).toBeGreaterThan(0);

  // The overview shows what was billed.
  await setup.desktop.click("更新于");
  await waitFor("the request on the overview", async () => {
    const text = await setup.desktop.text();
    return /今日请求\s*1\b/.test(text);
  });

  // The token is kept sealed, and a restart comes back signed in and active.
  const sessionFile = readFileSync(join(setup.desktop.dataFolder, "session.json"), "utf8");
  expect(sessionFile).not.toContain(setup.service.account().devices[0]!.sessionToken);
  await setup.desktop.restart();
  const again = await waitForActiveService();
  expect(again.running).toBe(true);
  expect(setup.desktop.pageErrors).toEqual([]);
});

test("signing out in the middle of a start, and switching off, leave nothing of ours behind", async () => {
  // The start has begun the gateway and written Codex's files, and waits for the model list.
  const stall = setup.service.faults.stall("/api/relay/models");
  await setup.start();
  await setup.desktop.click("开始使用");
  await signIn();
  await stall.reached;
  await waitFor("the gateway to start", async () => (await gatewayStatus()).running);
  expect(codexConfig()).toContain("127.0.0.1");

  await openSettings();
  await setup.desktop.click("退出登录");
  await setup.desktop.click("退出登录");
  await setup.desktop.waitForText("手机号登录");
  stall.lift();
  await delay(1500);
  expect((await gatewayStatus()).running).toBe(false);
  expectNothingOfOursInCodex();
  expect(await setup.desktop.text()).not.toContain("配置失败");

  await signIn();
  await waitForActiveService();
  await setup.desktop.click("Pelmora 服务状态");
  await setup.desktop.click("停止服务");
  await setup.desktop.waitForText("已停止");
  expect((await gatewayStatus()).running).toBe(false);
  expectNothingOfOursInCodex();
});

test("a taken port gives a new port and the restart prompt", async () => {
  const { port } = await startSignedIn();
  await setup.desktop.stop();
  const squatter = createServer().listen(port, "127.0.0.1");
  await once(squatter, "listening");
  try {
    await setup.desktop.restart();
    const moved = await waitForActiveService();
    expect(moved.port).not.toBe(port);
    expect(codexConfig()).toContain(`127.0.0.1:${moved.port}`);
    await setup.desktop.waitForText("重启 ChatGPT");
  } finally {
    squatter.close();
  }
});

test("a config.toml taken over by hand stops the service quietly and stays as it was edited", async () => {
  await startSignedIn();
  const edited =
    'model_provider = "mine"\n\n[model_providers.mine]\nname = "Mine"\nbase_url = "https://mine.example/v1"\n';
  writeFileSync(codexFile("config.toml"), edited);
  // The watcher looks when the window gains focus, and at least every ten seconds.
  await setup.desktop.page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await setup.desktop.waitForText("已停止");
  await waitFor("the gateway to stop", async () => !(await gatewayStatus()).running);
  expect(codexConfig()).toBe(edited);
});

test.each([
  {
    change: "our entries removed",
    edit: () => "",
    toast: "本机已不存在 Pelmora 的配置，服务已停止",
    card: "已停止",
    wantsService: false,
  },
  {
    change: "a command-line configuration in their place",
    edit: (ours: string) =>
      ours.replace('"x-pelmora-client" = "desktop"', '"x-pelmora-client" = "cli"'),
    toast: "已交由命令行配置接管,本应用不再重复接管",
    card: "未启用 · 正在使用命令行配置",
    wantsService: true,
  },
  {
    change: "another gateway's port",
    edit: (ours: string) => ours.replace(/127\.0\.0\.1:\d+/, "127.0.0.1:1"),
    toast: "当前工具已由另一个 Pelmora 窗口接管，本窗口的服务已停止",
    card: "已停止 · 中转地址已被修改",
    wantsService: false,
  },
])("Codex's files with $change stop the service and stay as they are", async (row) => {
  await startSignedIn();
  const edited = row.edit(codexConfig());
  writeFileSync(codexFile("config.toml"), edited);
  await setup.desktop.waitForText(row.toast);
  await waitFor("the gateway to stop", async () => !(await gatewayStatus()).running);
  const card = await setup.desktop.page.$eval(
    'section[aria-label="Pelmora 服务状态"]',
    (node) => (node as HTMLElement).innerText,
  );
  expect(card).toContain(row.card);
  // Another owner is given way to for now; the user's wish to run the service is kept for later.
  const flag = await setup.desktop.page.evaluate(() =>
    localStorage.getItem("pelmora.serviceEnabled"),
  );
  expect(flag).toBe(row.wantsService ? null : "0");
  expect(codexConfig()).toBe(edited);
});

/** The stand-in's route that the back end sends the service's requests to now. */
async function activeRoute() {
  const { origin } = await setup.desktop.invoke<{ origin: string }>("network_route_snapshot");
  const route = setup.service.routes.find((candidate) => origin.startsWith(candidate.origin));
  if (!route) throw new Error(`${origin} is none of the service's routes`);
  return { route, other: setup.service.routes.find((candidate) => candidate !== route)! };
}

const arrivals = (path: string, route: { id: string }) =>
  setup.service.requestsTo(path).filter((request) => request.route === route.id).length;

test.each([
  { method: "GET", fault: "hangs up", repeated: true },
  { method: "POST", fault: "hangs up", repeated: false },
  { method: "POST", fault: "is down", repeated: true },
])("a $method on a route that $fault is repeated elsewhere: $repeated", async (row) => {
  await startSignedIn();
  const [path, control] =
    row.method === "GET"
      ? ["/api/account/overview", "更新于"]
      : ["/api/subscription/overflow", "套餐用完自动扣钱包"];
  const { route, other } = await activeRoute();
  const before = { here: arrivals(path, route), there: arrivals(path, other) };
  if (row.fault === "is down") await route.stop();
  else setup.service.faults.hangUp({ path, method: row.method, route: route.id, times: 1 });

  await setup.desktop.click(control);
  // A POST that arrived may have taken effect: it is not sent again.
  await waitFor("the request", () =>
    row.fault === "is down"
      ? arrivals(path, other) > before.there
      : arrivals(path, route) > before.here,
  );
  await delay(1000);
  expect(arrivals(path, other) > before.there).toBe(row.repeated);
  if (row.method === "POST") expect(setup.service.account().allowOverflow).toBe(row.repeated);
});

test("a late 401 for an earlier session spares the one that replaced it", async () => {
  await startSignedIn();
  const late = setup.service.faults.stall({ path: "/api/account/overview", times: 1 });
  await setup.desktop.click("更新于");
  await late.reached;
  await openSettings();
  await setup.desktop.click("退出登录");
  await setup.desktop.click("退出登录");
  await signIn();
  await waitForActiveService();

  // The stalled request now meets a token that the new sign-in has superseded.
  late.lift();
  await delay(1500);
  expect(await setup.desktop.text()).not.toContain("手机号登录");
  expect(await setup.desktop.text()).toContain("运行中 · 运行详情");
});

test("with the service down, the offline banner shows, and the UI recovers by itself", async () => {
  await startSignedIn();
  await Promise.all(setup.service.routes.map((route) => route.stop()));
  await setup.desktop.click("更新于");
  await setup.desktop.waitForText("暂时无法连接服务");
  await Promise.all(setup.service.routes.map((route) => route.start()));
  await waitFor(
    "the banner to go",
    async () => !(await setup.desktop.text()).includes("暂时无法连接服务"),
  );
  expect(await setup.desktop.text()).toContain("账户概览");
});

test("an end that the system asks for, just after the service is stopped, keeps it stopped", async () => {
  await startSignedIn();
  await setup.desktop.click("Pelmora 服务状态");
  await setup.desktop.click("停止服务");
  await setup.desktop.waitForText("已停止");
  // What the stop left, a missing file included.
  const codexFiles = () =>
    ["config.toml", "auth.json"].map((name) =>
      existsSync(codexFile(name)) ? readFileSync(codexFile(name), "utf8") : null,
    );
  const stopped = codexFiles();
  expectNothingOfOursInCodex();

  // As at a logout: the page's storage has had no time to reach the disk by itself.
  setup.desktop.process.kill("SIGTERM");
  expect(await setup.desktop.exited()).toBe(0);
  // The exit ran in order: nothing that it started lives on.
  expect(setup.desktop.processIds()).toEqual([]);

  await setup.desktop.restart();
  await setup.desktop.waitForText("已停止");
  await delay(3000);
  expect((await gatewayStatus()).running).toBe(false);
  expect(codexFiles()).toEqual(stopped);
  expect(await setup.desktop.text()).not.toContain("运行中 · 运行详情");
});

test("a stop that cannot restore Codex's files still stops, and says what failed", async () => {
  await startSignedIn();
  // A file that cannot be parsed is never overwritten, so our entries cannot be taken out of it.
  const broken = 'model_provider = "pelmora"\n[model_providers.pelmora\n';
  writeFileSync(codexFile("config.toml"), broken);
  await setup.desktop.click("Pelmora 服务状态");
  await setup.desktop.click("停止服务");
  await waitFor("the gateway to stop", async () => !(await gatewayStatus()).running);
  await delay(1000);
  const text = await setup.desktop.text();
  expect(text).not.toContain("当前工具已恢复 OpenAI 登录方式");
  expect(text).not.toContain("运行中 · 运行详情");
  expect(codexConfig()).toBe(broken);
  const card = await setup.desktop.page.$eval(
    'section[aria-label="Pelmora 服务状态"]',
    (node) => (node as HTMLElement).innerText,
  );
  // In place of "stopped", the card tells why Codex's files are not restored.
  expect(card).not.toContain("已停止");
  expect(card.replace("Pelmora 服务状态", "").trim()).not.toBe("");
});

test("a new number signs up with an invitation, and a full account makes room for this computer", async () => {
  await setup.start();
  await setup.desktop.click("开始使用");
  // The number is checked as it is typed: it is new, and needs an invitation.
  await setup.desktop.fill("手机号", "13900139000");
  await setup.desktop.waitForText("需要邀请码才能注册");
  await setup.desktop.fill("邀请码", DEMO_INVITE_CODE);
  await setup.desktop.click("验证邀请码");
  await setup.desktop.waitForText("邀请码验证成功");
  await setup.desktop.click("获取验证码");
  await setup.desktop.fill("验证码", SIGN_IN_CODE);
  await setup.desktop.click("继续");
  await waitForActiveService();
  expect(setup.service.account("13900139000").devices).toHaveLength(1);

  // Two other computers fill the demo account; one of them goes offline for this one.
  await openSettings("13900139000");
  await setup.desktop.click("退出登录");
  await setup.desktop.click("退出登录");
  const [first] = [setup.service.signIn(), setup.service.signIn()];
  setup.service.account().devices.find(({ deviceId }) => deviceId === first.deviceId)!.label =
    "办公室的电脑";
  await signIn();
  await setup.desktop.waitForText("这个账号最多同时登录 2 台电脑");
  await setup.desktop.click("办公室的电脑");
  await setup.desktop.click("下线选中的电脑并登录");
  await waitForActiveService();
  const devices = setup.service.account().devices.map(({ deviceId }) => deviceId);
  expect(devices).toHaveLength(2);
  expect(devices).not.toContain(first.deviceId);
});
