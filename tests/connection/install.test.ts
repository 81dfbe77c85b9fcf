// The Codex CLI row of the connection view in the real window, on a machine without the CLI.

import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { DEMO_PHONE, SIGN_IN_CODE } from "../../tools/service/state";
import { Home } from "../support/home";
import { withStandInService } from "../support/signed-in";

let home: Home;

afterAll(() => home?.remove());
const setup = withStandInService("file");
beforeAll(async () => {
  home = Home.temporary();
  // Only the system's folders, where no Codex lies.
  const PATH = `${join(home.path, "bin")}:/usr/bin:/bin`;
  await setup.start({ home, env: { PATH } });
  // Without any Codex, the environment check comes first.
  await setup.desktop.click("暂时跳过,稍后自行安装");
  await setup.desktop.click("前往登录");
  await setup.desktop.fill("手机号", DEMO_PHONE);
  await setup.desktop.click("获取验证码");
  await setup.desktop.fill("验证码", SIGN_IN_CODE);
  await setup.desktop.click("继续");
  await setup.desktop.click("运行中 · 运行详情");
});

const cliRow = () =>
  setup.desktop.page.evaluate(() => {
    const label = [...document.querySelectorAll("li")].find((row) =>
      row.textContent?.startsWith("Codex CLI"),
    );
    return { state: label?.getAttribute("data-check"), text: label?.textContent };
  });

test("a one-click install that this platform refuses says so, keeps its log and leads to the docs", async () => {
  await setup.desktop.waitForText("未检测到；可在此安装后通过终端使用。");
  expect((await cliRow()).state).toBe("warn");

  await setup.desktop.click("一键安装");
  await setup.desktop.waitForText("当前平台暂不支持一键安装,请点「去官网安装」手动安装");
  await setup.desktop.waitForText("安装日志");
  await setup.desktop.waitForText("等待输出…");
  // The row is as it was, and the install may be tried again.
  expect(await cliRow()).toMatchObject({
    state: "warn",
    text: expect.stringContaining("一键安装"),
  });
  const install = await setup.desktop.find("一键安装");
  expect(await install.evaluate((button) => (button as HTMLButtonElement).disabled)).toBe(false);
  await setup.desktop.screenshots("connection-install-refused");

  await setup.desktop.click("去官网安装");
  await expect
    .poll(() => setup.desktop.openedUrls)
    .toEqual(["https://developers.openai.com/codex/cli"]);
});
