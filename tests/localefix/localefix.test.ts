// The language fix in the real window, against a program that stands in for the desktop app: the
// card walks its stages while the user's proxy settings point at the fix's own PAC file, and the
// settings are given back when the user confirms and when the fix fails.

import { existsSync, readFileSync } from "node:fs";
import { createServer, type Socket } from "node:net";
import { join } from "node:path";
import { expect, test } from "vitest";
import { withStandInService } from "../support/signed-in";

const setup = withStandInService();

const APP = new URL("./stand-in-app.mjs", import.meta.url).pathname;
// Both pages of the site are refused here, so the preflight finds that it does not answer.
const UNREACHABLE = ["http://127.0.0.1:1/", "http://127.0.0.1:1/b"];

async function openTheFix(app: string[], probeTargets = UNREACHABLE) {
  await setup.startSignedIn({
    product: {
      codexAppStandIn: app,
      localeFix: { chatgptDomain: "chatgpt.com", probeTargets },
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

test("a quit while the fix checks the network leaves the settings and the app alone", async () => {
  // A site that takes the probe's connection and never answers, so the checks last seconds.
  const probes: Socket[] = [];
  const silent = createServer((socket) => probes.push(socket));
  await new Promise<void>((listening) => silent.listen(0, "127.0.0.1", listening));
  const { port } = silent.address() as { port: number };
  try {
    const started = () => join(setup.desktop.home.path, "app-started");
    await openTheFix(
      ["/bin/sh", "-c", 'touch "$HOME/app-started"; exec sleep 600'],
      [`http://127.0.0.1:${port}/`, `http://127.0.0.1:${port}/b`],
    );
    await setup.desktop.click("确认并开始");
    await expect.poll(() => probes.length).toBeGreaterThan(0);
    await setup.desktop.stop();
    expect(existsSync(started())).toBe(false);
    expect(autoConfigUrl()).toBeNull();
    expect(existsSync(journal())).toBe(false);
  } finally {
    for (const socket of probes) socket.destroy();
    silent.close();
  }
});
