// The Tessary page in the real window: a phone pairs by its code, the standby starts and keeps the
// computer awake, other sessions are allowed, and the standby stops again.

import { afterEach, beforeEach, expect, test } from "vitest";
import { claimBindCode, remoteState } from "../../tools/service/areas/remote";
import { StandInService } from "../../tools/service/service";
import { DEMO_PHONE, SIGN_IN_CODE } from "../../tools/service/state";
import { copiedBy } from "../support/clipboard";
import { Desktop, waitFor } from "../support/desktop";

/** A public key of the curve, as a phone's endpoint id is. */
const PHONE_ENDPOINT = "58" + "66".repeat(31);

let service: StandInService;
let desktop: Desktop;

beforeEach(async () => {
  service = await StandInService.start();
  desktop = await Desktop.start({ product: service.productSettings() });
  await desktop.signInFromFirstStart(DEMO_PHONE, SIGN_IN_CODE);
});

afterEach(async () => {
  await desktop?.dispose();
  await service.stop();
});

test("a phone pairs, the standby runs with other sessions allowed, and stops again", async () => {
  await desktop.click("更多功能");
  await desktop.click("Tessary");
  await desktop.waitForText("尚未绑定手机");
  const scrolled = () => desktop.page.evaluate(() => document.querySelector("main")!.scrollTop);
  expect(await scrolled()).toBe(0);

  await desktop.click("绑定手机");
  await desktop.waitForText("等待手机扫码确认");
  await desktop.screenshots("tessary-bind");
  const code = await waitFor(
    "a bind code",
    () => [...remoteState(service.state).bindCodes.keys()][0],
  );
  expect(
    claimBindCode(service.state, code, {
      phoneDeviceId: "phone-device-0001",
      endpointId: PHONE_ENDPOINT,
      label: "Pixel",
    }),
  ).not.toBeNull();
  await desktop.waitForText("已绑定手机 Pixel");
  await desktop.waitForText("phone-device…");
  // The log took the binding's entry at its own end; the page stays where the user reads.
  expect(await scrolled()).toBe(0);

  await desktop.click("允许手机开其他会话");
  await desktop.click("接收手机任务");
  await desktop.click("确认开启");
  await desktop.waitForText("待命已开启");
  await desktop.waitForText("已进入待命状态");
  const address = remoteState(service.state).desktopAddrs.values().next().value;
  expect(address).toBeTruthy();
  const link = await desktop.invoke<{ running: boolean; authorizedCount: number }>("p2p_status");
  expect(link).toMatchObject({ running: true, authorizedCount: 1 });
  await desktop.screenshots("tessary-top");

  // The report for support says what the page says, from one reading of the link and the store.
  const report = await copiedBy(desktop, "复制日志");
  expect(report).toMatch(/^Tessary 连接日志\n={46}\n生成时间: /);
  expect(report).toContain("当前状态: 待命中，此刻没有手机连着这台电脑\n");
  expect(report).toContain("[绑定的手机]\n设备名: Pixel\n设备标识: phone-device-0001\n");
  expect(report).toContain("授权名单: 1 台 · 可用 · ");
  expect(report).toContain("[当前连接 0]\n此刻没有手机连着这台电脑\n");
  expect(report).toMatch(/\[本机数据\]\n库版本: \d+ · 完整性: ok\n/);
  await desktop.waitForText("已复制");
  await desktop.page.evaluate(() => {
    const main = document.querySelector("main")!;
    main.scrollTo(0, main.scrollHeight);
  });
  await desktop.screenshots("tessary");

  await desktop.click("接收手机任务");
  await desktop.click("确认关闭");
  await desktop.waitForText("已停止");
  expect((await desktop.invoke<{ running: boolean }>("p2p_status")).running).toBe(false);
});
