import { flushSync } from "react-dom";
import { service } from "@/features/service/service";
import { navigate } from "@/frame/navigation";
import { queryClient } from "@/frame/queryClient";
import { reportFailure, serviceApi, serviceKeys, type TeamWorkspaces } from "@/frame/service";
import { PERSONAL_WORKSPACE, selectWorkspace, whileSwitchingWorkspace } from "@/frame/session";

function noteActive(id: string): void {
  const activeWorkspaceId = id === PERSONAL_WORKSPACE ? null : id;
  queryClient.setQueryData<TeamWorkspaces>(
    serviceKeys.teamWorkspaces,
    (list) => list && { ...list, activeWorkspaceId },
  );
}

/** Switches here at once, then at the service. If the service refuses, its choice comes back. */
export function switchWorkspace(id: string): Promise<void> {
  return whileSwitchingWorkspace(async () => {
    // The screens are shown for the new space before the view is left: what a page held for the
    // earlier one (a key shown once) is gone by then, and the user is not asked to stay for it.
    flushSync(() => {
      selectWorkspace(id);
      noteActive(id);
    });
    navigate("overview");
    try {
      noteActive((await serviceApi.setActiveWorkspace(id)).workspaceId);
      await queryClient.refetchQueries({ type: "active" });
      await service.followWorkspace();
    } catch (error) {
      reportFailure(error, { path: "workspace.active" });
      await queryClient.refetchQueries({ queryKey: serviceKeys.teamWorkspaces });
    }
  });
}
