// The workspace that every request of the session is made in.

import { create } from "zustand";
import { storedText } from "@/frame/storage";

export const PERSONAL_WORKSPACE = "personal";

const stored = storedText("selected-workspace-id");
const useSelection = create(() => stored.read() || PERSONAL_WORKSPACE);

export const selectedWorkspaceId = () => useSelection.getState();
export const useSelectedWorkspaceId = () => useSelection();

/** Calls `listener` with the new id whenever the selection changes; returns the unsubscribe. */
export const onWorkspaceSelected = (listener: (id: string) => void) =>
  useSelection.subscribe(listener);

export function selectWorkspace(id: string): void {
  const selected = id || PERSONAL_WORKSPACE;
  stored.write(selected);
  useSelection.setState(selected);
}

const switches = create(() => 0);

/**
 * Whether a switch of workspace is under way. Until the service has taken it, a list of
 * workspaces fetched before it still names the earlier choice, and must not undo this one.
 */
export const useWorkspaceSwitching = () => switches() > 0;

/** Runs `switching` as a switch of workspace (see `useWorkspaceSwitching`). */
export async function whileSwitchingWorkspace(switching: () => Promise<void>): Promise<void> {
  switches.setState((count) => count + 1);
  try {
    await switching();
  } finally {
    switches.setState((count) => count - 1);
  }
}
