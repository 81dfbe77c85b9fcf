import { screen, waitFor } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import type { RelayStatus } from "@/features/codex/commands";
import { service } from "@/features/service/service";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { closeAllDialogs, DialogHost } from "@/frame/dialogs";
import { AuthProvider } from "@/frame/session";
import { renderInFrame } from "@/frame/testing/render";
import { SettingsView } from "./SettingsView";

const NOTE = /检测到您安装了第三方配置切换工具/;

afterEach(() => {
  closeAllDialogs();
  service.store.setState({ applied: null });
});

test.each([
  [true, 1],
  [false, 0],
])(
  "with a switcher found at the last start (%s), the sign-out note shows %i times",
  async (found, count) => {
    service.store.setState({ applied: { thirdPartySwitcher: found } as RelayStatus });
    const { user } = renderInFrame(
      <AuthProvider>
        <SettingsView />
        <DialogHost />
      </AuthProvider>,
    );
    await user.click(await screen.findByRole("button", { name: "退出登录" }));
    await screen.findByText("确定退出吗？");
    expect(screen.queryAllByText(NOTE)).toHaveLength(count);
  },
);

const checked = (toggle: HTMLElement) => toggle.getAttribute("aria-checked") === "true";

function renderSettings() {
  return renderInFrame(
    <AuthProvider>
      <SettingsView />
    </AuthProvider>,
  );
}

test("a second click on the autostart switch while the first change runs is ignored", async () => {
  let finish = () => {};
  let enabled = false;
  fakeBridge.handle("plugin:autostart|is_enabled", () => enabled);
  fakeBridge.handle(
    "plugin:autostart|enable",
    () => new Promise<void>((done) => (finish = () => done(void (enabled = true)))),
  );
  fakeBridge.handle("plugin:autostart|disable", () => null);
  const { user } = renderSettings();
  const toggle = await screen.findByRole("switch", { name: "开机自动启动" });
  await user.click(toggle);
  expect(checked(toggle)).toBe(true);
  expect(toggle).toHaveProperty("disabled", true);
  await user.click(toggle);
  finish();
  await waitFor(() => expect(toggle).toHaveProperty("disabled", false));
  expect(checked(toggle)).toBe(true);
  expect(fakeBridge.callsOf("plugin:autostart|enable")).toHaveLength(1);
  expect(fakeBridge.callsOf("plugin:autostart|disable")).toHaveLength(0);
});

test("a failed autostart change shows what the system reports afterwards", async () => {
  fakeBridge.handle("plugin:autostart|is_enabled", () => false);
  fakeBridge.handle("plugin:autostart|enable", () => {
    throw new Error("无法写入自启动项");
  });
  const { user } = renderSettings();
  const toggle = await screen.findByRole("switch", { name: "开机自动启动" });
  await user.click(toggle);
  await waitFor(() => expect(toggle).toHaveProperty("disabled", false));
  expect(checked(toggle)).toBe(false);
  expect(fakeBridge.callsOf("plugin:autostart|is_enabled").length).toBeGreaterThanOrEqual(2);
});

test("keep-awake is stored in power.json and keeps system and display awake", async () => {
  fakeBridge.handle("set_prevent_sleep", () => null);
  const { user } = renderSettings();
  const toggle = await screen.findByRole("switch", { name: "防止睡眠与锁屏" });
  expect(checked(toggle)).toBe(false);
  await user.click(toggle);
  await waitFor(() => expect(toggle).toHaveProperty("disabled", false));
  expect(fakeBridge.storeFiles["power.json"]).toEqual({ preventAutomaticSleep: true });
  expect(fakeBridge.callsOf("set_prevent_sleep")).toEqual([{ system: true, display: true }]);
  expect(checked(toggle)).toBe(true);
});

test("a keep-awake setting that could not be applied shows the stored value", async () => {
  fakeBridge.storeFiles["power.json"] = { preventAutomaticSleep: "yes" };
  const { user } = renderSettings();
  const toggle = await screen.findByRole("switch", { name: "防止睡眠与锁屏" });
  // The store saves as it sets, and keeps its old value when that fails.
  fakeBridge.handle("plugin:store|set", () => {
    throw new Error("磁盘已满");
  });
  await user.click(toggle);
  await waitFor(() => expect(toggle).toHaveProperty("disabled", false));
  expect(checked(toggle)).toBe(false);
  expect(fakeBridge.callsOf("set_prevent_sleep")).toHaveLength(0);
});

test("the sections come in their order, and one language offers no language card", async () => {
  renderInFrame(
    <AuthProvider>
      <SettingsView account={<p>phone</p>} devices={<p>devices</p>} />
    </AuthProvider>,
  );
  const titles = (await screen.findAllByRole("heading", { level: 2 })).map((h) => h.textContent);
  expect(titles).toEqual(["账号与团队", "常规", "设备", "账号操作"]);
  expect(screen.queryByText("语言")).toBeNull();
});
