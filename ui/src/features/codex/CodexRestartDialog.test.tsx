import { screen } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
import { CodexRestartDialog } from "./CodexRestartDialog";

it("a restart that fails says so in general words, and can be tried again", async () => {
  let attempts = 0;
  fakeBridge.handle("restart_codex_app", () => {
    attempts += 1;
    throw "启动失败: Function not implemented";
  });
  const onClose = vi.fn();
  const { user } = renderInFrame(<CodexRestartDialog onClose={onClose} />);

  await user.click(screen.getByRole("button", { name: "重启" }));
  const dialog = await screen.findByRole("dialog", { name: "重启 ChatGPT" });
  await expect.poll(() => dialog.textContent).toContain("出了点问题,请稍后再试");
  expect(dialog.textContent).not.toContain("Function not implemented");
  expect(onClose).not.toHaveBeenCalled();

  await user.click(screen.getByRole("button", { name: "重启" }));
  await expect.poll(() => attempts).toBe(2);
});
