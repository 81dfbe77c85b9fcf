import { screen, within } from "@testing-library/react";
import { expect, it } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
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
