import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, test, vi } from "vitest";
import { type UpdateState, updateStore } from "@/features/updates/update";
import { renderInFrame } from "@/frame/testing/render";
import { AboutDialog } from "./AboutDialog";

test.each<[UpdateState["status"], boolean]>([
  ["installing", false],
  ["downloading", true],
  ["idle", true],
])("About while the update is %s can be closed: %s", async (status, closes) => {
  updateStore.setState({ status, update: null, percent: 100, error: null });
  const onClose = vi.fn();
  renderInFrame(<AboutDialog onClose={onClose} />);
  await userEvent.keyboard("{Escape}");
  await userEvent.click(screen.getByRole("button", { name: "关闭" }));
  expect(onClose.mock.calls.length > 0).toBe(closes);
});
