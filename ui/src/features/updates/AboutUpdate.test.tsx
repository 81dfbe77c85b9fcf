import { screen } from "@testing-library/react";
import { expect, test } from "vitest";
import { renderInFrame } from "@/frame/testing/render";
import { AboutUpdate } from "./UpdateWatch";
import { type UpdateState, updateStore } from "./update";

const offered = { version: "0.41.53", body: null, size: 0 };

test.each<[string, Partial<UpdateState>, string[]]>([
  ["an offer", { status: "available", update: offered }, ["发现新版本 0.41.53", "立即更新"]],
  ["a download", { status: "downloading", update: offered, percent: 2 }, ["正在下载更新 2%…"]],
  ["an installation", { status: "installing", percent: 100 }, ["正在安装,即将重启…"]],
  ["nothing new", { status: "uptodate", update: null }, ["检查更新", "已是最新版本"]],
  [
    "a failure without text",
    { status: "error", error: null },
    ["检查更新", "更新失败,请稍后重试。"],
  ],
  ["a failure", { status: "error", error: "检查更新失败: offline" }, ["检查更新失败: offline"]],
])("About shows %s", (_, state, shown) => {
  updateStore.setState({ status: "idle", update: null, percent: 0, error: null, ...state });
  renderInFrame(<AboutUpdate />);
  for (const text of shown) expect(screen.getByText(text)).toBeTruthy();
  if (state.status === "available") expect(screen.queryByText("检查更新")).toBeNull();
  if (state.status === "downloading") {
    // A bar that has barely begun still shows.
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("4");
  }
});
