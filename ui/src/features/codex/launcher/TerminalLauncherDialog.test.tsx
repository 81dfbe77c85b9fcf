import { screen, waitFor } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
import { TerminalLauncherDialog } from "./TerminalLauncherDialog";

const XTERM = { id: "/usr/bin/xterm", name: "XTerm", kind: "terminal" };
const CODE = { id: "/usr/share/code/code", name: "VS Code（内置终端）", kind: "vscode" };

const history = (directories: string[], lastDirectory: string | null) =>
  localStorage.setItem(
    "pelmora.codexCliDirectories",
    JSON.stringify({ directories, lastDirectory }),
  );

it("keeps VS Code's folders disabled until the bridge is installed, then launches there", async () => {
  history(["/home/dev/a"], "/home/dev/a");
  localStorage.setItem("pelmora.codexTerminal", CODE.id);
  fakeBridge.handle("list_terminal_apps", () => [XTERM, CODE]);
  let installed = false;
  const status = () => ({
    installedVersion: installed ? "0.1.0" : null,
    bundledVersion: "0.1.0",
    ready: installed,
  });
  fakeBridge.handle("vscode_bridge_status", status);
  fakeBridge.handle("install_vscode_bridge", () => {
    installed = true;
    return status();
  });
  fakeBridge.handle("open_codex_cli", () => null);
  const onClose = vi.fn();
  const { user } = renderInFrame(<TerminalLauncherDialog onClose={onClose} />);

  await user.click(await screen.findByRole("button", { name: "一键安装辅助扩展" }));
  const folder = screen.getByRole<HTMLButtonElement>("button", { name: /\/home\/dev\/a/ });
  await waitFor(() => expect(folder.disabled).toBe(false));
  expect(fakeBridge.callsOf("install_vscode_bridge")).toEqual([{ editor: CODE.id }]);

  await user.click(folder);
  await waitFor(() => expect(onClose).toHaveBeenCalled());
  expect(fakeBridge.callsOf("open_codex_cli")).toEqual([
    { terminal: CODE.id, directory: "/home/dev/a" },
  ]);
});

it("explains a missing folder and a vanished terminal, and forgets that terminal", async () => {
  history(["/gone", "/home/dev/b"], "/home/dev/b");
  localStorage.setItem("pelmora.codexTerminal", XTERM.id);
  fakeBridge.handle("list_terminal_apps", () => [XTERM]);
  let failure = "directory_unavailable";
  fakeBridge.handle("open_codex_cli", () => {
    throw failure;
  });
  const { user } = renderInFrame(<TerminalLauncherDialog onClose={() => {}} />);

  const gone = await screen.findByRole<HTMLButtonElement>("button", { name: /\/gone/ });
  await waitFor(() => expect(gone.disabled).toBe(false));
  await user.click(gone);
  expect(await screen.findByText("此文件夹无法访问，请重新选择。")).toBeTruthy();
  expect(gone.className).toContain("border-destructive");

  failure = "terminal_missing";
  await user.click(screen.getByRole("button", { name: /\/home\/dev\/b/ }));
  expect(await screen.findByText("您此前选择的应用无法访问，请重新选择。")).toBeTruthy();
  expect(localStorage.getItem("pelmora.codexTerminal")).toBeNull();
  expect(screen.getByRole<HTMLButtonElement>("button", { name: /\/home\/dev\/b/ }).disabled).toBe(
    true,
  );
});

it.each([
  ["the last folder", ["/home/dev/a", "/home/dev/b"], XTERM, /\/home\/dev\/b/],
  ["the folder picker without history", [], XTERM, "选择文件夹…"],
  ["the bridge's install without it", ["/home/dev/a"], CODE, "一键安装辅助扩展"],
])("gives the focus to %s once the terminals are listed", async (_, folders, app, name) => {
  history(folders, folders.at(-1) ?? null);
  localStorage.setItem("pelmora.codexTerminal", app.id);
  fakeBridge.handle("list_terminal_apps", () => [XTERM, CODE]);
  fakeBridge.handle("vscode_bridge_status", () => ({
    installedVersion: null,
    bundledVersion: "0.1.0",
    ready: false,
  }));
  renderInFrame(<TerminalLauncherDialog onClose={() => {}} />);

  const target = await screen.findByRole<HTMLButtonElement>("button", { name });
  await waitFor(() => expect(target.disabled).toBe(false));
  await waitFor(() => expect(document.activeElement).toBe(target));
});

it("drops a failed listing's message once 重新检测 lists the terminals", async () => {
  history(["/home/dev/a"], "/home/dev/a");
  localStorage.setItem("pelmora.codexTerminal", XTERM.id);
  let listed = false;
  fakeBridge.handle("list_terminal_apps", () => {
    if (!listed) throw "no list";
    return [XTERM];
  });
  const { user } = renderInFrame(<TerminalLauncherDialog onClose={() => {}} />);

  expect(await screen.findByText("无法获取可用应用，请重试。")).toBeTruthy();
  listed = true;
  await user.click(screen.getByRole("button", { name: "重新检测" }));
  const folder = screen.getByRole<HTMLButtonElement>("button", { name: /\/home\/dev\/a/ });
  await waitFor(() => expect(folder.disabled).toBe(false));
  expect(screen.queryByText("无法获取可用应用，请重试。")).toBeNull();
});
