import { useEffect } from "react";
import { switchWorkspace } from "@/features/account/switchWorkspace";
import { useAccountOverview, useWorkspaceSelection } from "@/frame/service";
import { useAuth } from "@/frame/session";
import { tray } from "./commands";
import { trayAccount } from "./trayAccount";

/** Keeps the tray's menu in step with the signed-in account, and follows its workspace choice. */
export function TrayAccountSync() {
  const phone = useAuth().session?.user.phone;
  const { data: overview, isLoading: loading } = useAccountOverview();
  const { workspaces: teams, selectedId } = useWorkspaceSelection();

  useEffect(() => {
    const { account, subscription } = overview ?? {};
    tray.setAccount(trayAccount({ phone, loading, account, subscription, teams, selectedId }));
  }, [phone, loading, overview, teams, selectedId]);
  useEffect(() => () => tray.setAccount(null), []);
  useEffect(() => tray.onWorkspaceSelected(switchWorkspace), []);

  return null;
}
