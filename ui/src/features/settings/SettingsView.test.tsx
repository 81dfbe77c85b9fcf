import { screen } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import type { RelayStatus } from "@/features/codex/commands";
import { service } from "@/features/service/service";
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
