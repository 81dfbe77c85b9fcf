import { invoke } from "@/frame/bridge";

/** One line of the operation log: a step of a desktop request or of a Codex task. */
export interface OperationLog {
  id: string;
  atMs: number;
  method: string;
  status: string;
  task?: { pid: number; cwd: string; command: string };
  exitCode?: number;
}

export interface DesktopCliStatus {
  enabled: boolean;
  installed: boolean;
  cliPath: string;
  /** The companion skill's SKILL.md. */
  skillPath: string;
  skillInstalled: boolean;
  skillUpdateAvailable: boolean;
  skillConflict: boolean;
  skillInstalledPaths?: string[];
  logs: OperationLog[];
  desktop: { relayReady: boolean; managementReady: boolean; version: string };
}

/** The companion skill as this version ships it, and where it goes. */
export interface SkillMaterial {
  cliPath: string;
  skillPath: string;
  content: string;
}

/** A request of the desktop CLI that the back end hands to the window. */
export interface DesktopCliRequest {
  id: string;
  method: string;
  params: unknown;
}

export const desktopCliApi = {
  status: () => invoke<DesktopCliStatus>("desktop_cli_status"),
  setEnabled: (enabled: boolean) =>
    invoke<DesktopCliStatus>("set_desktop_cli_enabled", { enabled }),
  /** No view calls these two: turning access on installs the launcher. */
  install: () => invoke<DesktopCliStatus>("install_desktop_cli"),
  uninstall: () => invoke<DesktopCliStatus>("uninstall_desktop_cli"),
  installSkill: () => invoke<DesktopCliStatus>("install_desktop_cli_skill"),
  uninstallSkill: () => invoke<DesktopCliStatus>("uninstall_desktop_cli_skill"),
  skillMaterial: () => invoke<SkillMaterial>("desktop_cli_skill_material"),

  claim: (id: string) => invoke<boolean>("desktop_cli_claim", { id }),
  isActive: (id: string) => invoke<boolean>("desktop_cli_request_active", { id }),
  complete: (id: string, method: string, result: unknown, error: string | null) =>
    invoke("desktop_cli_complete", { id, method, result: result ?? null, error }),
  controllerReady: (ready: boolean) => invoke("desktop_cli_controller_ready", { ready }),
};
