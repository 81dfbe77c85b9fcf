// The notices of the signed-in window, in the real window against the stand-in service: an
// announcement whose HTML tries to run code, the emergency channel, the account's devices and the
// context window page.

import { expect, test } from "vitest";
import { DEMO_PHONE } from "../../tools/service/state";
import { runCodex } from "../support/codex";
import { withStandInService } from "../support/signed-in";

const setup = withStandInService();

test("a hostile announcement runs nothing, and its link opens outside", async () => {
  setup.service.state.announcements = [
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
  await setup.startSignedIn();
  await setup.desktop.click("通知（有未读内容）");
  await setup.desktop.waitForText("本周更新");
  await setup.desktop.click("点我");
  await setup.desktop.click("更新说明");
  await expect.poll(() => setup.desktop.openedUrls).toEqual(["https://example.com/notes"]);
  expect(
    await setup.desktop.page.evaluate(() => (window as { __hit?: string }).__hit),
  ).toBeUndefined();
  expect(
    await setup.desktop.page.$$eval("dialog iframe, [role=dialog] iframe", (all) => all.length),
  ).toBe(0);
  await setup.desktop.screenshots("announcement");
});

test("the emergency channel is offered while ChatGPT is down, and the devices are listed", async () => {
  setup.service.state.fallbackEpoch = "outage-1";
  await setup.startSignedIn();
  await setup.desktop.waitForText("ChatGPT 服务暂时不可用");
  await setup.desktop.screenshots("emergency-channel");
  await setup.desktop.click("启用应急通道");
  await setup.desktop.waitForText("当前由应急通道");
  expect(setup.service.account().fallbackConsentEpoch).toBe("outage-1");

  await setup.desktop.click(DEMO_PHONE);
  await setup.desktop.click("设置");
  await setup.desktop.waitForText("当前设备");
  await setup.desktop.screenshots("settings-account");

  await setup.desktop.click("更多功能");
  await setup.desktop.click("上下文上限");
  await setup.desktop.waitForText("各模型的上限");
  await setup.desktop.screenshots("context-window");
});

test("a gate code on a real Codex request raises its dialog, with the request's number", async () => {
  await setup.startSignedIn();
  setup.service.faults.addHeaders("/v1/responses", { "x-pelmora-gate": "account_disabled" });
  await runCodex(setup.desktop.home, "Say hello.");
  await setup.desktop.waitForText("当前账号已停用，暂时无法继续使用模型服务。");
  await setup.desktop.waitForText("请求编号：req_");
  await setup.desktop.screenshots("gate-risk");
  await setup.desktop.click("知道了");
  await expect.poll(() => setup.desktop.text()).not.toContain("账号已停用");
});

test("a change of the phone number keeps the session and the service running", async () => {
  await setup.startSignedIn();
  await setup.desktop.click(DEMO_PHONE);
  await setup.desktop.click("设置");
  await setup.desktop.click("修改");
  await setup.desktop.click("获取验证码");
  await setup.desktop.click("下一步");
  await setup.desktop.fill("请输入新手机号", "13900139000");
  await setup.desktop.click("获取验证码");
  await setup.desktop.click("确认修改");
  await setup.desktop.waitForText("13900139000");
  expect(await setup.desktop.text()).toContain("运行中 · 运行详情");
  expect(setup.service.state.accounts.map(({ phone }) => phone)).toContain("13900139000");
});
