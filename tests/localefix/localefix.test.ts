// The language fix in the real window, against a program that stands in for the desktop app: the
// card walks its stages while the user's proxy settings point at the fix's own PAC file, and the
// settings are given back when the user confirms and when the fix fails.

import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "vitest";
import { withStandInService } from "../support/signed-in";

const setup = withStandInService();

const APP = new URL("./stand-in-app.mjs", import.meta.url).pathname;
// Both pages of the site are refused here, so the preflight finds that it does not answer.
const UNREACHABLE = ["http://127.0.0.1:1/", "http://127.0.0.1:1/b"];

async function openTheFix(app: string[]) {
  await setup.startSignedIn({
    product: {
      codexAppStandIn: app,
      localeFix: { chatgptDomain: "chatgpt.com", probeTargets: UNREACHABLE },
    },
  });
  await setup.desktop.click("更多功能");
  await setup.desktop.click("修复 ChatGPT 界面语言");
  await setup.desktop.waitForText("问题原因");
  await setup.desktop.click("开始修复");
  await setup.desktop.waitForText("执行前请确认");
}

const settingsFile = () => join(setup.desktop.home.path, ".config/internet-settings.reg");
const autoConfigUrl = () =>
  existsSync(settingsFile())
    ? (/"AutoConfigURL"="([^"]*)"/.exec(readFileSync(settingsFile(), "utf8"))?.[1] ?? null)
    : null;
const journal = () => join(setup.desktop.home.path, ".pelmora/system-proxy-v2.json");

test("the fix routes the app through the tunnel, and gives the settings back on confirmation", async () => {
  await openTheFix([process.execPath, APP]);
  await setup.desktop.screenshots("localefix-confirm");
  await setup.desktop.click("确认并开始");
  await setup.desktop.waitForText("正在等待 ChatGPT 取得界面配置");
  await setup.desktop.waitForText("修复完成,ChatGPT 现已可显示中文界面。");
  await setup.desktop.screenshots("localefix-done");

  expect(autoConfigUrl()).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/pelmora-proxy\.pac\?lease=/);
  expect(existsSync(journal())).toBe(true);
  expect(setup.service.tunnels).toEqual([
    expect.objectContaining({ host: "chatgpt.com", port: "443" }),
  ]);

  await setup.desktop.click("关闭");
  await expect.poll(autoConfigUrl).toBeNull();
  // The journal goes after the settings are back.
  await expect.poll(() => existsSync(journal())).toBe(false);
});

test("a fix whose restart fails gives the settings back and says why", async () => {
  await openTheFix([join("/nonexistent", "codex-app")]);
  await setup.desktop.click("确认并开始");
  await setup.desktop.waitForText("启动失败");
  await setup.desktop.screenshots("localefix-failed");
  expect(autoConfigUrl()).toBeNull();
  // The journal goes after the settings are back.
  await expect.poll(() => existsSync(journal())).toBe(false);
  expect(setup.service.tunnels).toEqual([]);
});
