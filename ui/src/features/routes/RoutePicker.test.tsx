import { act, screen, waitFor } from "@testing-library/react";
import { expect, test } from "vitest";
import { followProxyPreference } from "@/features/network/commands";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { routeMeasurement } from "@/frame/routes";
import { fakeService } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { RoutePicker } from "./RoutePicker";

const button = (name: string | RegExp) => screen.findByRole<HTMLButtonElement>("button", { name });
const closed = () => waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

async function openPicker() {
  routeMeasurement.start();
  const { user } = renderInFrame(<RoutePicker variant="status" />);
  const trigger = await button(/^Pelmora 线路.*最近一次检测/);
  await user.click(trigger);
  return { user, trigger };
}

test("picking a route by keyboard pins it and returns to the status button", async () => {
  const { user, trigger } = await openPicker();
  (await button(/^线路二/)).focus();
  await user.keyboard("{Enter}");
  await closed();
  expect(fakeService.route.preferences?.manualId).toBe("builtin-r2");
  await waitFor(() => expect(document.activeElement).toBe(trigger));
});

test("the form says where the credentials will go, and why a route is refused", async () => {
  const { user } = await openPicker();
  await user.click(await button("添加线路"));
  await user.keyboard("应急");
  const address = screen.getByLabelText("线路地址");
  const submit = await button("添加并切换");
  const enter = async (text: string) => {
    await user.clear(address);
    await user.paste(text);
  };

  await enter("https://r9.relay.pelmora.example/other");
  expect(submit.disabled).toBe(true);

  await enter(fakeService.route.origin);
  await user.click(submit);
  expect((await screen.findByRole("alert")).textContent).toBe("此线路地址已在清单中");

  await enter("https://r9.relay.pelmora.example/v1");
  screen.getByText(/将发送至 https:\/\/r9\.relay\.pelmora\.example。/);
  await user.click(submit);
  await closed();
  expect(fakeService.route.origin).toBe("https://r9.relay.pelmora.example");
});

test("the picker's proxy choice follows a change made elsewhere, without reading it again", async () => {
  fakeBridge.handle("network_proxy_preference", () => ({ mode: "system" }));
  const stopFollowing = followProxyPreference();
  renderInFrame(<RoutePicker variant="panel" />);
  const choice = await screen.findByRole("combobox", { name: "系统代理" });
  await waitFor(() => expect(choice.textContent).toBe("使用系统代理"));

  act(() => fakeBridge.emit("network-proxy-changed", { mode: "direct" }));
  await waitFor(() => expect(choice.textContent).toBe("不使用系统代理"));
  expect(fakeBridge.callsOf("network_proxy_preference")).toHaveLength(1);
  stopFollowing();
});

test("the proxy choice keeps the keyboard's focus while it is saved, and takes no second one meanwhile", async () => {
  let saved!: () => void;
  fakeBridge.handle("network_proxy_preference", () => ({ mode: "direct" }));
  fakeBridge.handle<{ mode: string }>("set_network_proxy_mode", ({ mode }) => {
    return new Promise((resolve) => (saved = () => resolve({ mode })));
  });
  const { user } = renderInFrame(<RoutePicker variant="panel" />);
  const choice = await screen.findByRole("combobox", { name: "系统代理" });
  await waitFor(() => expect(choice.textContent).toBe("不使用系统代理"));

  choice.focus();
  await user.keyboard("{ArrowUp}{Enter}");
  await waitFor(() => expect(fakeBridge.callsOf("set_network_proxy_mode")).toHaveLength(1));
  await waitFor(() => expect(document.activeElement).toBe(choice));

  await user.keyboard("{ArrowDown}{ArrowDown}{Enter}");
  saved();
  await waitFor(() => expect(choice.textContent).toBe("使用系统代理"));
  expect(fakeBridge.callsOf("set_network_proxy_mode")).toEqual([{ mode: "system" }]);
  expect(document.activeElement).toBe(choice);
});
