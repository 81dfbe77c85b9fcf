import { waitFor } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { startActivationIntake } from "./activationIntake";
import { phoneTurn } from "./localNotifications";

test("a phone's task is told by its project and the first line of its prompt, cut to 48", () => {
  const long = "写".repeat(60);
  const cases: [string, string, string][] = [
    [" 网站 ", `\n  \n ${long} \nsecond`, `网站：${"写".repeat(48)}…`],
    ["", "修复登录", "未命名项目：修复登录"],
    ["app", "  \n ", "app"],
    ["app", "😀".repeat(48), `app：${"😀".repeat(48)}`],
  ];
  for (const [project, prompt, body] of cases)
    expect(phoneTurn("op", project, prompt).body).toBe(body);
});

let pending: { id: string; target: object } | null;

beforeEach(() => {
  pending = { id: "a1", target: { view: "announcement", key: "n:1" } };
  fakeBridge.handle("pending_notification_activation", () => pending);
  fakeBridge.handle("acknowledge_notification_activation", () => {
    pending = null;
  });
});

test("an activation is followed once, though the window gains focus twice meanwhile", async () => {
  const onTarget = vi.fn();
  const stop = startActivationIntake(onTarget);
  fakeBridge.emit("window-focus-changed", true);
  fakeBridge.emit("window-focus-changed", true);
  await waitFor(() =>
    expect(fakeBridge.callsOf("acknowledge_notification_activation")).toEqual([{ id: "a1" }]),
  );
  expect(onTarget.mock.calls).toEqual([[{ view: "announcement", key: "n:1" }]]);

  // One recorded later is found when the user comes back to the window.
  pending = { id: "a2", target: { view: "overview" } };
  fakeBridge.emit("window-focus-changed", false);
  expect(onTarget).toHaveBeenCalledTimes(1);
  fakeBridge.emit("window-focus-changed", true);
  await waitFor(() => expect(onTarget).toHaveBeenLastCalledWith({ view: "overview" }));
  stop();
});

test("a click announced while the window keeps the focus is followed", async () => {
  pending = null;
  const onTarget = vi.fn();
  const stop = startActivationIntake(onTarget);
  try {
    await waitFor(() =>
      expect(fakeBridge.callsOf("pending_notification_activation")).toHaveLength(1),
    );
    pending = { id: "a3", target: { view: "tessary" } };
    fakeBridge.emit("notification-activation", null);
    await waitFor(() => expect(onTarget).toHaveBeenCalledWith({ view: "tessary" }));
  } finally {
    stop();
  }
});

test("an activation whose acknowledgement failed is not followed a second time", async () => {
  fakeBridge.handle("acknowledge_notification_activation", () => {
    throw new Error("store is gone");
  });
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  const onTarget = vi.fn();
  const stop = startActivationIntake(onTarget);
  await waitFor(() =>
    expect(error).toHaveBeenCalledWith("[notify] 通知导航失败", expect.anything()),
  );
  fakeBridge.emit("window-focus-changed", true);
  await waitFor(() =>
    expect(fakeBridge.callsOf("acknowledge_notification_activation")).toHaveLength(2),
  );
  expect(onTarget).toHaveBeenCalledTimes(1);
  stop();
  error.mockRestore();
});
