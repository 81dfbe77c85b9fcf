// The connection view in the real window, against the stand-in service.

import { beforeAll, expect, test } from "vitest";
import { copiedBy } from "../support/clipboard";
import { withStandInService } from "../support/signed-in";

const setup = withStandInService("file");
beforeAll(async () => {
  await setup.startSignedIn();
  await setup.desktop.click("运行中 · 运行详情");
});

async function check(): Promise<void> {
  await setup.desktop.click("重新检测");
  await setup.desktop.waitForText("复制诊断信息");
}

test("a healthy check tells how this application and the system connect, beside ChatGPT's status", async () => {
  await setup.desktop.waitForText("ChatGPT 状态");
  await check();
  await setup.desktop.waitForText("全部通过");
  await setup.desktop.waitForText("本应用连接：直接连接");
  await setup.desktop.waitForText("系统代理:未检测到");
  await setup.desktop.waitForText("运行正常");
  // The doctor's report comes after the check, and only goes into the text.
  await expect
    .poll(() => copiedBy(setup.desktop, "复制诊断信息"))
    .toContain("codex doctor(终端 CLI 0.154.0");
  const copied = await copiedBy(setup.desktop, "复制诊断信息");
  expect(copied).toMatch(/^系统代理: 未检测到\n本应用连接: 直接连接$/m);
  // Automatic selection takes whichever route answered faster, so either may be the one in use.
  expect(copied).toMatch(
    /^线路:\n {2}- 默认线路 \d+ms( \[使用中\])?\n {2}- 线路二 \d+ms( \[使用中\])?\n选路方式: 自动选优$/m,
  );
  expect(copied.match(/\[使用中\]/g)).toHaveLength(1);
  expect(copied).toContain("  proxy env vars: none");
  await setup.desktop.screenshots("connection");
});

test("the status bar's ChatGPT badge leads to the status card", async () => {
  await setup.desktop.click("总览");
  await setup.desktop.click("OpenAI");
  await expect
    .poll(() =>
      setup.desktop.page.evaluate(() => document.activeElement?.getAttribute("aria-label")),
    )
    .toBe("ChatGPT 状态");
});
