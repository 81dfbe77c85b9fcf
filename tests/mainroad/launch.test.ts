// The header's way into Codex, in the real window: on Linux there is no desktop app, so the CLI
// that the tests install is the user's main tool.

import { afterEach, beforeEach, expect, test } from "vitest";
import { StandInService } from "../../tools/service/service";
import { DEMO_PHONE, SIGN_IN_CODE } from "../../tools/service/state";
import { Desktop } from "../support/desktop";

let service: StandInService;
let desktop: Desktop;

beforeEach(async () => {
  service = await StandInService.start();
});

afterEach(async () => {
  await desktop?.dispose();
  await service.stop();
});

const STEPPED_ASIDE =
  "未检测到您选择的 ChatGPT，当前暂时使用 Codex CLI。请安装 ChatGPT，或切换回已安装的工具。";

test("the launch button opens the CLI's launcher, and its menu chooses the main tool", async () => {
  desktop = await Desktop.start({ product: service.productSettings() });
  await desktop.signInFromFirstStart(DEMO_PHONE, SIGN_IN_CODE);

  await desktop.click("打开 Codex CLI");
  await desktop.waitForText("选择工作文件夹，即可在该位置启动。");
  await desktop.page.keyboard.press("Escape");

  await desktop.click("切换主要使用的工具");
  await desktop.waitForText("选择主要工具，优先使用其入口与程序路径。两者均受支持。");
  await desktop.screenshots("header-host-menu");
  await desktop.click("ChatGPT");

  // The app is missing, so the CLI stays in its place, and says so.
  await desktop.waitForText(STEPPED_ASIDE);
  expect(await desktop.page.evaluate(() => localStorage.getItem("pelmora.codexHost"))).toBe("app");
  await desktop.find("打开 Codex CLI");
  await desktop.screenshots("header-stepped-aside");

  // The menu's button now says why, in place of the usual tip.
  await desktop.click(STEPPED_ASIDE);
  await desktop.click("Codex CLI");
  await expect.poll(() => desktop.text()).not.toContain(STEPPED_ASIDE);
});
