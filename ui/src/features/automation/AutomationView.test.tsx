import { fireEvent, screen } from "@testing-library/react";
import { expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
import { AutomationView } from "./AutomationView";
import type { DesktopCliStatus } from "./commands";

const status = (more: Partial<DesktopCliStatus> = {}): DesktopCliStatus => ({
  enabled: true,
  installed: true,
  cliPath: "/home/u/.local/share/pelmora/bin/pelmora",
  skillPath: "/home/u/.agents/skills/pelmora/SKILL.md",
  skillInstalled: false,
  skillUpdateAvailable: false,
  skillConflict: false,
  skillInstalledPaths: [],
  logs: [],
  desktop: { relayReady: false, managementReady: true, version: "1" },
  ...more,
});

test("installs the companion skill and removes it after asking, never the launcher", async () => {
  let current = status();
  fakeBridge.handle("desktop_cli_status", () => current);
  fakeBridge.handle("install_desktop_cli_skill", () => {
    current = status({ skillInstalled: true, skillInstalledPaths: [status().skillPath] });
    return current;
  });
  fakeBridge.handle("uninstall_desktop_cli_skill", () => (current = status()));
  renderInFrame(<AutomationView />);

  expect(await screen.findByText("尚未安装")).toBeTruthy();
  expect(screen.getByText("中转服务未就绪。调用 Codex 前请开启侧栏的服务开关。")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "安装配套 Skill" }));
  expect(await screen.findByText(/配套 Skill 已安装。/)).toBeTruthy();
  expect(screen.getByText("Skill 已安装")).toBeTruthy();

  fireEvent.click(screen.getByRole("button", { name: "卸载配套 Skill" }));
  const dialog = await screen.findByRole("dialog");
  expect(dialog.textContent).toContain(status().skillPath);
  fireEvent.click(screen.getAllByRole("button", { name: "卸载配套 Skill" }).at(-1)!);
  expect(await screen.findByText(/配套 Skill 已卸载。/)).toBeTruthy();
  expect(fakeBridge.callsOf("uninstall_desktop_cli_skill")).toHaveLength(1);
  expect(fakeBridge.callsOf("install_desktop_cli")).toEqual([]);
  expect(fakeBridge.callsOf("uninstall_desktop_cli")).toEqual([]);
});

test("a file of the user's at the skill's place blocks the install", async () => {
  fakeBridge.handle("desktop_cli_status", () => status({ enabled: false, skillConflict: true }));
  renderInFrame(<AutomationView />);
  expect(await screen.findByText("安装位置已有其他文件，无法安装。原文件已保留。")).toBeTruthy();
  expect(screen.getByText(/Pelmora CLI 尚未启用。/)).toBeTruthy();
  expect(
    (screen.getByRole("button", { name: "安装配套 Skill" }) as HTMLButtonElement).disabled,
  ).toBe(true);
});
