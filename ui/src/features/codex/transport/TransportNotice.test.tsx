import { screen, within } from "@testing-library/react";
import { beforeEach, expect, it } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { operationGuard } from "@/frame/operations";
import { queryClient } from "@/frame/queryClient";
import { renderInFrame } from "@/frame/testing/render";
import { CONFIG_SNAPSHOT_KEY } from "../commands";
import { useRestartNeeded } from "../restartNotice";
import { transportNotice } from "./noticeStore";
import { WEBSOCKET_NOTICE as NOTICE } from "./testing/notice";
import { TransportAdjustButton, TransportNotice } from "./TransportNotice";

// Signed in, with the service settled.
beforeEach(() => operationGuard.open());

it("repairs a WebSocket provider, then asks for the restart until it happened", async () => {
  let current: typeof NOTICE | null = NOTICE;
  fakeBridge.handle("read_codex_transport_notice", () => current);
  fakeBridge.handle("repair_codex_http_transport", () => {
    current = null;
    return null;
  });
  const { user, unmount } = renderInFrame(<TransportNotice />);
  // The configuration view behind the dialog shows the file as it was.
  queryClient.setQueryData(CONFIG_SNAPSHOT_KEY, {
    config: { content: "supports_websockets = true" },
  });
  await user.click(await screen.findByRole("button", { name: "调整连接方式" }));
  expect(fakeBridge.callsOf("repair_codex_http_transport")).toEqual([
    { expectedHash: "h1", providerId: "pelmora", generation: 1 },
  ]);
  expect(await screen.findByText(/配置已使用 HTTP 流式连接/)).toBeTruthy();
  expect(useRestartNeeded.getState()).toBe(true);
  expect(queryClient.getQueryState(CONFIG_SNAPSHOT_KEY)?.isInvalidated).toBe(true);

  useRestartNeeded.setState(false);
  await expect.poll(() => transportNotice.store.getState().entry).toBeNull();
  unmount();
});

it("a put-off repair comes back from the service card's button", async () => {
  fakeBridge.handle("read_codex_transport_notice", () => NOTICE);
  const { user, unmount } = renderInFrame(
    <>
      <TransportNotice />
      <TransportAdjustButton />
    </>,
  );
  await user.click(await screen.findByRole("button", { name: "稍后处理" }));
  await expect.poll(() => screen.queryByRole("dialog")).toBeNull();
  await user.click(screen.getByRole("button", { name: "调整连接方式" }));
  expect(await screen.findByRole("dialog")).toBeTruthy();
  unmount();
});

it("a failed repair is told once: put off and brought back, the dialog starts afresh", async () => {
  fakeBridge.handle("read_codex_transport_notice", () => NOTICE);
  fakeBridge.handle("repair_codex_http_transport", () => {
    throw "配置已变化";
  });
  const { user, unmount } = renderInFrame(
    <>
      <TransportNotice />
      <TransportAdjustButton />
    </>,
  );
  const dialog = await screen.findByRole("dialog");
  await user.click(within(dialog).getByRole("button", { name: "调整连接方式" }));
  expect(await screen.findByText("暂时无法保存，请核对最新配置后重试。")).toBeTruthy();
  await user.click(screen.getByRole("button", { name: "稍后处理" }));
  await expect.poll(() => screen.queryByRole("dialog")).toBeNull();
  await user.click(screen.getByRole("button", { name: "调整连接方式" }));
  expect(await screen.findByRole("dialog")).toBeTruthy();
  expect(screen.queryByText("暂时无法保存，请核对最新配置后重试。")).toBeNull();
  unmount();
});
