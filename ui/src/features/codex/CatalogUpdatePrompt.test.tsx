import { act, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, expect, it } from "vitest";
import { Button, ModalDialog } from "@/controls";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
import { CatalogUpdatePrompt } from "./CatalogUpdatePrompt";
import { addedModelsNotice, recordAddedModels, useRestartNeeded } from "./restartNotice";

afterEach(() => addedModelsNotice.clear());

function OtherDialog() {
  const [open, setOpen] = useState(true);
  if (!open) return null;
  return (
    <ModalDialog
      title="另一个对话框"
      actions={<Button onClick={() => setOpen(false)}>关闭它</Button>}
      onClose={() => setOpen(false)}
    />
  );
}

it("waits for another dialog to close, then asks for the restart that loads the new models", async () => {
  fakeBridge.handle("codex_app_model_runtime", () => [41]);
  fakeBridge.handle("restart_codex_app", () => null);
  const { user } = renderInFrame(
    <>
      <OtherDialog />
      <CatalogUpdatePrompt />
    </>,
  );
  act(() => recordAddedModels(["relay--deep-1", "relay--deep-2"], [41]));
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(screen.queryByRole("dialog", { name: "模型列表已更新" })).toBeNull();

  await user.click(screen.getByRole("button", { name: "关闭它" }));
  const prompt = await screen.findByRole("dialog", { name: "模型列表已更新" });
  expect(prompt.textContent).toContain("relay--deep-2");
  await user.click(screen.getByRole("button", { name: "立即重启" }));
  await expect.poll(() => addedModelsNotice.getSnapshot()).toBeNull();
  expect(useRestartNeeded.getState()).toBe(false);
  expect(screen.queryByRole("dialog")).toBeNull();
});

it("goes away unseen once the app servers that had not loaded the models have ended", async () => {
  fakeBridge.handle("codex_app_model_runtime", () => [77]);
  renderInFrame(<CatalogUpdatePrompt />);
  act(() => recordAddedModels(["relay--deep-1"], [41]));
  await expect.poll(() => addedModelsNotice.getSnapshot()).toBeNull();
  expect(fakeBridge.callsOf("codex_app_model_runtime").length).toBeGreaterThan(0);
  expect(screen.queryByRole("dialog")).toBeNull();
});

it("looks again when the window comes back, and lets go once the app has been restarted", async () => {
  let running = [41];
  fakeBridge.handle("codex_app_model_runtime", () => running);
  renderInFrame(<CatalogUpdatePrompt />);
  act(() => recordAddedModels(["relay--deep-1"], [41]));
  await screen.findByRole("dialog", { name: "模型列表已更新" });

  running = [52];
  act(() => fakeBridge.emit("window-focus-changed", true));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  expect(addedModelsNotice.getSnapshot()).toBeNull();
});
