import { screen, within } from "@testing-library/react";
import { expect, test, vi } from "vitest";
import { renderInFrame } from "@/frame/testing/render";
import { StopServiceDialog } from "./StopServiceDialog";

const THIRD_PARTY = "检测到您安装了第三方配置切换工具（如 CC Switch）。";

test("the stop confirmation puts its icon before the title and names another switching tool only when one was found", async () => {
  for (const thirdPartySwitcher of [false, true]) {
    const { unmount } = renderInFrame(
      <StopServiceDialog
        thirdPartySwitcher={thirdPartySwitcher}
        onConfirm={vi.fn()}
        onClose={vi.fn()}
      />,
    );
    const dialog = await screen.findByRole("dialog", { name: "停止 Pelmora 服务" });
    const title = within(dialog).getByRole("heading", { name: "停止 Pelmora 服务" });
    expect(title.firstElementChild?.tagName.toLowerCase()).toBe("svg");
    expect(within(dialog).getByText(/^您通过 Pelmora 产生的历史会话不会被删除。/)).toBeTruthy();
    expect(within(dialog).queryByText(new RegExp(`^${THIRD_PARTY}`)) !== null).toBe(
      thirdPartySwitcher,
    );
    expect(within(dialog).getByText("确定停止服务吗?")).toBeTruthy();
    expect(within(dialog).getByRole("button", { name: "停止服务" })).toBeTruthy();
    unmount();
  }
});
