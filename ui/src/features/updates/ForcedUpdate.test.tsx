import { fireEvent, screen } from "@testing-library/react";
import { expect, test } from "vitest";
import { ModalDialog } from "@/controls";
import { closeAllDialogs, DialogHost, openDialog } from "@/frame/dialogs";
import { renderInFrame } from "@/frame/testing/render";
import { ForcedUpdate } from "./UpdateWatch";
import { type UpdateState, updateStore } from "./update";

const offered = { version: "0.41.53", body: null, size: 0 };

test.each<[string, Partial<UpdateState>, string[]]>([
  ["an offer", { status: "available" }, []],
  [
    "an offer whose installation failed",
    { status: "error", error: "更新包签名校验失败: the signature does not match the package" },
    ["更新包签名校验失败: the signature does not match the package"],
  ],
  [
    "an offer whose installation failed without text",
    { status: "error" },
    ["更新失败,请稍后重试,或前往官网下载最新版。"],
  ],
])("the forced-update screen with %s offers it and opens its confirmation", (_, state, shown) => {
  updateStore.setState({
    mustUpdate: true,
    minVersion: "0.41.53",
    update: offered,
    percent: 0,
    error: null,
    confirming: null,
    ...state,
  });
  renderInFrame(<ForcedUpdate />);
  for (const text of shown) expect(screen.getByText(text)).toBeTruthy();
  if (state.status === "available") expect(screen.queryByText(/失败/)).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: "立即更新" }));
  expect(updateStore.getState().confirming).toEqual(offered);
});

const windowDialog = (name: string) =>
  function WindowDialog({ onClose }: { onClose(): void }) {
    return (
      <ModalDialog title={name} onClose={onClose}>
        <button>{`${name}的按钮`}</button>
      </ModalDialog>
    );
  };

test("the forced-update screen covers the window's dialogs, and only the update's own comes above it", async () => {
  updateStore.setState({
    mustUpdate: true,
    minVersion: "0.41.53",
    update: offered,
    status: "available",
    error: null,
    confirming: null,
  });
  openDialog(windowDialog("之前"));
  renderInFrame(
    <>
      <DialogHost />
      <ForcedUpdate />
      <ModalDialog topmost title="确认" onClose={() => {}}>
        <button>确认的按钮</button>
      </ModalDialog>
    </>,
  );
  openDialog(windowDialog("之后"));
  await screen.findByText("之后的按钮");

  const reachable = (text: string) => screen.getByText(text).closest("[inert]") === null;
  expect(reachable("之前的按钮")).toBe(false);
  expect(reachable("之后的按钮")).toBe(false);
  expect(reachable("立即更新")).toBe(true);
  expect(reachable("确认的按钮")).toBe(true);
  closeAllDialogs();
});
