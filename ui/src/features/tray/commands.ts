import { invoke, listen } from "@/frame/bridge";

export interface TrayAccount {
  userLabel: string;
  workspaceName: string;
  workspaces: { id: string; name: string; selected: boolean }[];
  planLabel: string;
  window5hPercent: number | null;
  window1wPercent: number | null;
  walletLabel: string;
}

/** The tray only mirrors the window, so nobody waits for it and its failures do not matter. */
const tell = (command: string, args: object) => void invoke(command, args).catch(() => {});

export const tray = {
  setActive: (active: boolean) => tell("set_tray_active", { active }),
  setAccount: (account: TrayAccount | null) => tell("set_tray_account", { account }),
  setUpdate: (version: string | null) => tell("set_tray_update", { version }),
  onServiceToggle: (handler: () => void) => listen("tray-service-toggle", handler),
  onWorkspaceSelected: (handler: (id: string) => void) =>
    listen("tray-workspace-selected", handler),
};
