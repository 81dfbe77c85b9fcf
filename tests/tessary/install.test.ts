// The Tessary page in the real window on a computer without Codex: switching the standby on offers
// the app's installation instead of starting, and the installation's entry opens.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { StandInService } from "../../tools/service/service";
import { DEMO_PHONE, SIGN_IN_CODE } from "../../tools/service/state";
import { Desktop, waitFor } from "../support/desktop";
import { Home } from "../support/home";

let service: StandInService;
let desktop: Desktop;
let home: Home;

beforeEach(async () => {
  service = await StandInService.start();
  home = Home.temporary();
  const env: Record<string, string> = {};
  desktop = await Desktop.start({ home, env, product: service.productSettings() });
  await desktop.signInFromFirstStart(DEMO_PHONE, SIGN_IN_CODE);
  // Codex goes: from now on only the system's folders are searched, where none lies.
  env.PATH = `${join(home.path, "bin")}:/usr/bin:/bin`;
  await desktop.restart();
});

afterEach(async () => {
  await desktop?.dispose();
  await service.stop();
  home?.remove();
});

test("without Codex the standby does not start, and the app's installation is offered", async () => {
  expect((await desktop.invoke<{ paths: string[] }>("list_codex_spawn_candidates")).paths).toEqual(
    [],
  );
  await desktop.click("更多功能");
  await desktop.click("Tessary");
  await desktop.waitForText("未检测到可用的任务程序");
  await desktop.waitForText("去安装 ChatGPT");

  await desktop.click("接收手机任务");
  await desktop.click("确认开启");
  await desktop.waitForText("需要先安装 ChatGPT");
  const toTop = () => desktop.page.evaluate(() => document.querySelector("main")?.scrollTo(0, 0));
  await toTop();
  await desktop.screenshots("tessary-install");
  expect((await desktop.invoke<{ running: boolean }>("p2p_status")).running).toBe(false);

  await desktop.click("去安装 ChatGPT");
  await desktop.waitForText("已打开 ChatGPT 的安装入口");
  const opened = await waitFor("the installation's entry", () => {
    try {
      return readFileSync(join(home.path, "opened"), "utf8").trim();
    } catch {
      return "";
    }
  });
  // One entry opened, once.
  expect(opened.split("\n")).toHaveLength(1);
  await desktop.click("稍后再说");
  await desktop.waitForText("环境未就绪");
  await toTop();
  await desktop.screenshots("tessary-install-banner");
});
