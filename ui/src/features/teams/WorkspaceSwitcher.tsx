import { Building2, UserRound } from "lucide-react";
import { MenuAction, MenuItem, MenuSeparator, Skeleton, SubMenu } from "@/controls";
import { switchWorkspace } from "@/features/account/switchWorkspace";
import { navigate } from "@/frame/navigation";
import { PERSONAL_WORKSPACE } from "@/frame/session/workspace";
import { useWorkspaceSelection } from "@/frame/service";
import { useTeamList } from "./queries";
import { useI18n } from "./texts";

/** The account menu's choice of space: oneself or one of the teams. */
export function WorkspaceSwitcher() {
  const { t } = useI18n();
  const list = useTeamList();
  const { selectedId, selectedTeam, isPersonal, workspaces } = useWorkspaceSelection();
  const Icon = isPersonal ? UserRound : Building2;
  const trigger = (
    <>
      <Icon className="text-muted-foreground" />
      <span className="min-w-0 flex-1 leading-tight">
        <span className="block">{t("workspace.switch")}</span>
        <span className="block truncate text-2xs text-muted-foreground" title={selectedTeam?.name}>
          {selectedTeam ? selectedTeam.name : t("workspace.personalShort")}
        </span>
      </span>
    </>
  );
  return (
    <SubMenu trigger={trigger} className="w-64">
      <div className="flex items-center justify-between px-2.5 py-1.5 text-xs text-muted-foreground">
        {t("workspace.switch")}
        <MenuAction onSelect={() => navigate("settings")}>{t("workspace.manageShort")}</MenuAction>
      </div>
      <MenuItem
        icon={UserRound}
        checked={isPersonal}
        onSelect={() => void switchWorkspace(PERSONAL_WORKSPACE)}
      >
        {t("workspace.personalShort")}
        <span className="block text-2xs text-muted-foreground">{t("workspace.personal")}</span>
      </MenuItem>
      <MenuSeparator />
      <div className="max-h-72 overflow-y-auto">
        {list.isPending ? (
          <Skeleton className="m-1 h-8" />
        ) : !list.data ? (
          <p className="px-2.5 py-2 text-xs text-muted-foreground">{t("workspace.unavailable")}</p>
        ) : workspaces.length === 0 ? (
          <p className="px-2.5 py-2 text-xs text-muted-foreground">{t("workspace.noTeams")}</p>
        ) : (
          workspaces.map((workspace) => (
            <MenuItem
              key={workspace.id}
              icon={Building2}
              title={workspace.name}
              checked={workspace.id === selectedId}
              onSelect={() => void switchWorkspace(workspace.id)}
            >
              {workspace.name}
              <span className="block text-2xs text-muted-foreground">
                {t("workspace.teamDesc")}
              </span>
            </MenuItem>
          ))
        )}
      </div>
    </SubMenu>
  );
}
