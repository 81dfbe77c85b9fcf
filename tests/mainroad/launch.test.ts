// The header's way into Codex, in the real window: on Linux there is no desktop app, so the CLI
// that the tests install is the user's main tool.

import { expect, test } from "vitest";
import { withStandInService } from "../support/signed-in";

const setup = withStandInService();

const STEPPED_ASIDE =
  "未检测到您选择的 ChatGPT，当前暂时使用 Codex CLI。请安装 ChatGPT，或切换回已安装的工具。";

test("the launch button opens the CLI's launcher, and its menu chooses the main tool", async () => {
  await setup.startSignedIn();

  await setup.desktop.click("打开 Codex CLI");
  await setup.desktop.waitForText("选择工作文件夹，即可在该位置启动。");
  await setup.desktop.page.keyboard.press("Escape");

  await setup.desktop.click("切换主要使用的工具");
  await setup.desktop.waitForText("选择主要工具，优先使用其入口与程序路径。两者均受支持。");
  await setup.desktop.screenshots("header-host-menu");
  await setup.desktop.click("ChatGPT");

  // The app is missing, so the CLI stays in its place, and says so.
  await setup.desktop.waitForText(STEPPED_ASIDE);
  expect(await setup.desktop.page.evaluate(() => localStorage.getItem("pelmora.codexHost"))).toBe(
    "app",
  );
  await setup.desktop.find("打开 Codex CLI");
  await setup.desktop.screenshots("header-stepped-aside");

  // The menu's button now says why, in place of the usual tip.
  await setup.desktop.click(STEPPED_ASIDE);
  await setup.desktop.click("Codex CLI");
  await expect.poll(() => setup.desktop.text()).not.toContain(STEPPED_ASIDE);
});
