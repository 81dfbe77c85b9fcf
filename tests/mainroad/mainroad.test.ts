// The product's reason to exist, in the real window against the real back end: sign in, the
// service switches on by itself, and the real Codex answers through the gateway.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { StandInService } from "../../tools/service/service";
import { DEMO_PHONE, SIGN_IN_CODE } from "../../tools/service/state";
import { runCodex } from "../support/codex";
import { Desktop, waitFor } from "../support/desktop";

let service: StandInService;
let desktop: Desktop;

beforeEach(async () => {
  service = await StandInService.start();
});

afterEach(async () => {
  await desktop?.dispose();
  await service.stop();
});

interface GatewayStatus {
  running: boolean;
  port: number;
}

const codexConfig = () => readFileSync(join(desktop.home.codexHome, "config.toml"), "utf8");

async function signIn(phone = DEMO_PHONE): Promise<void> {
  await desktop.fill("手机号", phone);
  await desktop.click("获取验证码");
  await desktop.fill("验证码", SIGN_IN_CODE);
  await desktop.click("继续");
}

async function waitForActiveService(): Promise<GatewayStatus> {
  await desktop.waitForText("运行中 · 运行详情");
  return desktop.invoke<GatewayStatus>("codex_proxy_status");
}

test("from a fresh profile: sign in, the service comes on, Codex answers, and a restart resumes", async () => {
  desktop = await Desktop.start({ product: service.productSettings() });

  // The first screen looks for Codex. There is no desktop app on Linux, but the CLI will do.
  await desktop.waitForText("Codex CLI 已安装");
  await desktop.click("开始使用");
  await signIn();

  const gateway = await waitForActiveService();
  expect(gateway.running).toBe(true);
  expect(codexConfig()).toContain(`127.0.0.1:${gateway.port}`);
  // The service's key stays with the gateway: Codex holds only the local token.
  const { relayKey } = service.account().devices.find(({ kind }) => kind === "desktop")!;
  expect(relayKey).toBeTruthy();
  const codexFiles =
    codexConfig() + readFileSync(join(desktop.home.codexHome, "auth.json"), "utf8");
  expect(codexFiles).not.toContain(relayKey!);

  const run = await runCodex(desktop.home, "Say hello.");
  expect(run.exitCode, run.stderr).toBe(0);
  expect(run.answer).toBeTruthy();
  expect(service.account().charges.length).toBeGreaterThan(0);

  // The overview shows what was billed.
  await desktop.click("更新于");
  await waitFor("the request on the overview", async () => {
    const text = await desktop.text();
    return /今日请求\s*1\b/.test(text);
  });

  // The token is kept sealed, and a restart comes back signed in and active.
  const sessionFile = readFileSync(join(desktop.dataFolder, "session.json"), "utf8");
  expect(sessionFile).not.toContain(service.account().devices[0]!.sessionToken);
  await desktop.restart();
  const again = await waitForActiveService();
  expect(again.running).toBe(true);
  expect(desktop.pageErrors).toEqual([]);
});
