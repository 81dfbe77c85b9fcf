import { invoke } from "@/frame/bridge";

/** A program that can host the Codex CLI: a terminal, or a VS Code installation. */
export interface TerminalApp {
  id: string;
  name: string;
  kind: "terminal" | "vscode";
}

export interface VscodeBridgeStatus {
  installedVersion: string | null;
  bundledVersion: string;
  ready: boolean;
}

export const LauncherApi = {
  listTerminalApps: () => invoke<TerminalApp[]>("list_terminal_apps"),
  bridgeStatus: (editor: string) => invoke<VscodeBridgeStatus>("vscode_bridge_status", { editor }),
  installBridge: (editor: string) =>
    invoke<VscodeBridgeStatus>("install_vscode_bridge", { editor }),
  /** Fails with a code such as "terminal_missing" or "directory_unavailable", or a message. */
  openCodexCli: (terminal: string, directory: string) =>
    invoke<null>("open_codex_cli", { terminal, directory }),
};
