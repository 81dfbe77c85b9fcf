// The notices of the signed-in window, in the real window against the stand-in service: an
// announcement whose HTML tries to run code, the emergency channel, the account's devices and the
// context window page.

import { afterEach, beforeEach, expect, test } from "vitest";
import { StandInService } from "../../tools/service/service";
import { DEMO_PHONE, SIGN_IN_CODE } from "../../tools/service/state";
import { runCodex } from "../support/codex";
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

async function startSignedIn(): Promise<void> {
  desktop = await Desktop.start({ product: service.productSettings() });
  await desktop.signInFromFirstStart(DEMO_PHONE, SIGN_IN_CODE);
}

test("a hostile announcement runs nothing, and its link opens outside", async () => {
  service.state.announcements = [
    {
      id: "a1",
      title: "新版本说明",
      publishedAt: new Date().toISOString(),
      contentHtml: [
        "<h2>本周更新</h2><p>请阅读<a href='https://example.com/notes'>更新说明</a>。</p>",
        "<blockquote>引用一段话</blockquote>",
        "<img src=x onerror=\"window.__hit='img'\">",
        "<script>window.__hit='script'</script>",
        "<a href=\"javascript:window.__hit='link'\">点我</a>",
        "<button data-announcement-action='open-usage' onclick=\"window.__hit='button'\">查看用量</button>",
        "<iframe srcdoc=\"<script>parent.__hit='frame'</script>\"></iframe>",
      ].join(""),
    },
  ];
  await startSignedIn();
  await desktop.click("通知（有未读内容）");
  await desktop.waitForText("本周更新");
  await desktop.click("点我");
  await desktop.click("更新说明");
  await expect.poll(() => desktop.openedUrls).toEqual(["https://example.com/notes"]);
  expect(await desktop.page.evaluate(() => (window as { __hit?: string }).__hit)).toBeUndefined();
  expect(
    await desktop.page.$$eval("dialog iframe, [role=dialog] iframe", (all) => all.length),
  ).toBe(0);
  await desktop.screenshots("announcement");
});

test("the emergency channel is offered while ChatGPT is down, and the devices are listed", async () => {
  service.state.fallbackEpoch = "outage-1";
  await startSignedIn();
  await desktop.waitForText("ChatGPT 服务暂时不可用");
  await desktop.screenshots("emergency-channel");
  await desktop.click("启用应急通道");
  await desktop.waitForText("当前由应急通道");
  expect(service.account().fallbackConsentEpoch).toBe("outage-1");

  await desktop.click(DEMO_PHONE);
  await desktop.click("设置");
  await desktop.waitForText("当前设备");
  await desktop.screenshots("settings-account");

  await desktop.click("更多功能");
  await desktop.click("上下文上限");
  await desktop.waitForText("各模型的上限");
  await desktop.screenshots("context-window");
});

test("a gate code on a real Codex request raises its dialog, with the request's number", async () => {
  await startSignedIn();
  service.faults.addHeaders("/v1/responses", { "x-pelmora-gate": "account_disabled" });
  await runCodex(desktop.home, "Say hello.");
  await desktop.waitForText("当前账号已停用，暂时无法继续使用模型服务。");
  await desktop.waitForText("请求编号：req_");
  await desktop.screenshots("gate-risk");
  await desktop.click("知道了");
  await expect.poll(() => desktop.text()).not.toContain("账号已停用");
});

test("a change of the phone number keeps the session and the service running", async () => {
  await startSignedIn();
  await desktop.click(DEMO_PHONE);
  await desktop.click("设置");
  await desktop.click("修改");
  await desktop.click("获取验证码");
  await desktop.click("下一步");
  await desktop.fill("请输入新手机号", "13900139000");
  await desktop.click("获取验证码");
  await desktop.click("确认修改");
  await desktop.waitForText("13900139000");
  expect(await desktop.text()).toContain("运行中 · 运行详情");
  expect(service.state.accounts.map(({ phone }) => phone)).toContain("13900139000");
});
