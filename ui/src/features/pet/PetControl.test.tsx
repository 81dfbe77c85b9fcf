import { act, screen, waitFor } from "@testing-library/react";
import { expect, test } from "vitest";
import { labFlag } from "@/features/more/labFlags";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
import { PetControl } from "./PetControl";

test("follows the back end, also after the pet's window was closed", async () => {
  let enabled = true;
  fakeBridge.handle("desktop_pet_status", () => ({ enabled, visible: enabled }));
  renderInFrame(<PetControl />);
  await screen.findByRole("button", { name: "隐藏桌面宠物" });
  expect(labFlag("pet")).toBe(true);

  enabled = false;
  act(() => fakeBridge.emit("window-focus-changed", true));
  await screen.findByRole("button", { name: "显示桌面宠物" });
  expect(screen.getByText("显示宠物")).toBeTruthy();
});

test("a refused switch shows the back end's text and keeps the button as it was", async () => {
  fakeBridge.handle("desktop_pet_status", () => ({ enabled: false, visible: false }));
  fakeBridge.handle("set_desktop_pet_enabled", () => {
    throw "无法更新桌面宠物，请稍后重试。";
  });
  const { user } = renderInFrame(<PetControl />);
  await user.click(await screen.findByRole("button", { name: "显示桌面宠物" }));
  await screen.findByText("无法更新桌面宠物，请稍后重试。");
  await waitFor(() => expect(screen.getByRole("button", { name: "显示桌面宠物" })).toBeTruthy());
  expect(labFlag("pet")).toBe(false);
  expect(fakeBridge.callsOf("set_desktop_pet_enabled")).toEqual([{ enabled: true }]);
});
