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
