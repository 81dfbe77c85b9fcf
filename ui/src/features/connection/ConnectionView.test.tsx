import { act, screen, within } from "@testing-library/react";
import { expect, it, onTestFinished } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { setSession } from "@/frame/session/current";
import { renderInFrame } from "@/frame/testing/render";
import { BUILT_IN } from "@/features/relays/relay";
import { setRelaySource } from "@/features/relays/settings";
import { ConnectionView } from "./ConnectionView";

it("looks for the CLI again when the whole view is checked again", async () => {
  let installed = false;
  fakeBridge.handle("codex_cli_status", () => ({ installed, version: installed ? "1.0.0" : null }));
  const { user } = renderInFrame(<ConnectionView />);
  expect(await screen.findByText("未检测到；可在此安装后通过终端使用。")).toBeTruthy();
  installed = true;
  const check = screen.getByRole("region", { name: "连接自检" });
  await user.click(within(check).getByRole("button", { name: "重新检测" }));
  expect(await screen.findByText("已检测到，可在终端中使用。")).toBeTruthy();
});

it("shows the check or the custom API card for the provider in use, as it changes", async () => {
  // The provider is chosen for each user.
  await setSession({ token: "t", user: { id: "user-1", phone: "13800000000" } });
  onTestFinished(() => setSession(null));
  renderInFrame(<ConnectionView />);
  expect(await screen.findByRole("region", { name: "连接自检" })).toBeTruthy();
  act(() => setRelaySource("custom"));
  expect(await screen.findByText("自定义 API 已生效")).toBeTruthy();
  expect(screen.queryByRole("region", { name: "连接自检" })).toBeNull();
  act(() => setRelaySource(BUILT_IN));
  expect(await screen.findByRole("region", { name: "连接自检" })).toBeTruthy();
  expect(screen.queryByText("自定义 API 已生效")).toBeNull();
});
