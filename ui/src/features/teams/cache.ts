import type { QueryClient } from "@tanstack/react-query";
import type { TeamWorkspaces } from "@/frame/service";
import { teamKeys, type Workspace } from "./api";

type List = TeamWorkspaces & { workspaces: Workspace[] };

/** Puts a change into the cached list at once; the refetch that follows confirms it. */
function change(queryClient: QueryClient, update: (list: List) => List, empty?: List) {
  queryClient.setQueryData<List>(teamKeys.list, (list) => (list ? update(list) : empty));
  void queryClient.invalidateQueries({ queryKey: teamKeys.list });
}

export function addToList(queryClient: QueryClient, workspace: Workspace) {
  const add = (list: List): List => ({
    ...list,
    workspaces: [workspace, ...list.workspaces.filter(({ id }) => id !== workspace.id)],
  });
  change(queryClient, add, { workspaces: [workspace], activeWorkspaceId: null });
}

export function replaceInList(queryClient: QueryClient, workspace: Workspace) {
  change(queryClient, (list) => ({
    ...list,
    workspaces: list.workspaces.map((each) => (each.id === workspace.id ? workspace : each)),
  }));
}

export function dropFromList(queryClient: QueryClient, id: string) {
  change(queryClient, (list) => ({
    workspaces: list.workspaces.filter((each) => each.id !== id),
    activeWorkspaceId: list.activeWorkspaceId === id ? null : list.activeWorkspaceId,
  }));
}
