// The workspace that every request of the session is made in.

import { create } from "zustand";
import { storedText } from "@/frame/storage";

export const PERSONAL_WORKSPACE = "personal";

const stored = storedText("selected-workspace-id");
const useSelection = create(() => stored.read() || PERSONAL_WORKSPACE);

export const selectedWorkspaceId = () => useSelection.getState();
export const useSelectedWorkspaceId = () => useSelection();

export function selectWorkspace(id: string): void {
  const selected = id || PERSONAL_WORKSPACE;
  stored.write(selected);
  useSelection.setState(selected);
}
