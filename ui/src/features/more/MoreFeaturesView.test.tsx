import { screen, within } from "@testing-library/react";
import { expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
import { MoreFeaturesView } from "./MoreFeaturesView";

test("shows four common cells, opens views and the tutorials in the browser", async () => {
  fakeBridge.handle("plugin:opener|open_url", () => null);
  const onOpen = vi.fn();
  const { user } = renderInFrame(
    <MoreFeaturesView
      onOpen={onOpen}
      layout={{ common: ["tutorial", "customrelay"], other: ["contextwindow"] }}
      onLayoutChange={() => {}}
    />,
  );
  const common = screen.getByRole("region", { name: "常用功能" });
  expect(within(common).getAllByText("空位")).toHaveLength(2);
  expect(within(common).getByRole("button", { name: "拖动排序：Pelmora Switch" })).toBeDefined();
  const other = screen.getByRole("region", { name: "其他功能" });
  await user.click(within(other).getByText("上下文上限"));
  expect(onOpen).toHaveBeenCalledWith("contextwindow");
  await user.click(within(common).getByText("使用帮助"));
  expect(fakeBridge.callsOf("plugin:opener|open_url")).toEqual([
    { url: "https://www.web.example/tutorials" },
  ]);
  expect(onOpen).toHaveBeenCalledTimes(1);
});
