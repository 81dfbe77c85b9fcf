import { fireEvent, screen } from "@testing-library/react";
import { expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
import { type UpdateState, updateStore } from "./update";
import { UpdateBadge } from "./UpdateBadge";

const offered = { version: "0.41.53", body: null, size: 0 };
const inState = (state: Partial<UpdateState>) =>
  updateStore.setState({ status: "idle", update: null, percent: 0, error: null, ...state });

test.each<[string, Partial<UpdateState>, string | null]>([
  ["nothing", { status: "idle" }, null],
  ["a check", { status: "checking" }, null],
  ["nothing new", { status: "uptodate" }, null],
  ["an offer", { status: "available", update: offered }, "有新版本，点击更新"],
  ["a download", { status: "downloading", update: offered, percent: 37.4 }, "下载新版本"],
  ["an installation", { status: "installing", percent: 100 }, "正在安装,即将重启…"],
  ["a failure", { status: "error", error: "检查更新失败: offline" }, "更新失败，点击重试"],
])("the status bar shows %s", (_, state, shown) => {
  inState(state);
  const { container } = renderInFrame(<UpdateBadge />);
  if (shown === null) return expect(container.textContent).toBe("");
  expect(screen.getByText(shown)).toBeTruthy();
  if (state.status === "downloading") {
    expect(screen.getByText("37%")).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("37.4");
  }
});

test("a download that has barely begun still shows its bar", () => {
  inState({ status: "downloading", update: offered, percent: 1 });
  renderInFrame(<UpdateBadge />);
  expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("4");
});

test("an offer opens the confirmation, and a failure checks again", async () => {
  inState({ status: "available", update: offered });
  const { rerender } = renderInFrame(<UpdateBadge />);
  fireEvent.click(screen.getByText("有新版本，点击更新"));
  expect(updateStore.getState().confirming).toEqual(offered);

  updateStore.setState({ confirming: null });
  fakeBridge.handle("check_cached_update", () => null);
  inState({ status: "error", error: "检查更新失败: offline" });
  rerender(<UpdateBadge />);
  fireEvent.click(screen.getByText("更新失败，点击重试"));
  expect(updateStore.getState().status).toBe("checking");
});
