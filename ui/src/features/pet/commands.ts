import { invoke, listen } from "@/frame/bridge";

export type PetDragSource = "pet" | "taskPanel";
export type PetTaskState = "working" | "waiting" | "success" | "failure";
export type PanelPlacement = "above" | "below";

/** A task change of a Codex thread, as the rollout watcher reports it. */
export interface RolloutTaskEvent {
  kind: "task_started" | "task_completed" | "task_aborted";
  threadId: string;
  threadHash: string;
  turnId: string | null;
  atMs: number;
}

export interface PetTaskTitle {
  threadHash: string;
  title: string;
  projectName: string;
  updatedAtMs: number;
}

export interface PetPanelItem {
  key: string;
  title: string;
  projectName: string;
  threadHash: string | null;
  state: PetTaskState;
  updatedAtMs: number;
}

export interface PetPanelInput {
  items: PetPanelItem[];
  total: number;
  completed: number;
  expanded: boolean;
}

export interface PetPanelState {
  items: PetPanelItem[];
  total: number;
  completed: number;
  expanded: boolean;
  overflowExpanded: boolean;
  /** While a drag runs and more than one task is listed: the body is hidden. */
  compact: boolean;
  placement: PanelPlacement;
}

interface PetStatus {
  enabled: boolean;
  visible: boolean;
}

export const petCommands = {
  desktopStatus: async () => (await invoke<PetStatus>("desktop_pet_status")).enabled,
  setDesktopEnabled: async (enabled: boolean) =>
    (await invoke<PetStatus>("set_desktop_pet_enabled", { enabled })).enabled,
  /** Settles once the drag is over. */
  startDragging: (source: PetDragSource) => invoke("start_desktop_pet_dragging", { source }),
  setDragging: (dragging: boolean, source: PetDragSource) =>
    invoke("set_desktop_pet_dragging", { dragging, source }),
  updateTaskPanel: (input: PetPanelInput) => invoke("update_desktop_pet_task_panel", { input }),
  setTaskPanelExpanded: (expanded: boolean) =>
    invoke("set_desktop_pet_task_panel_expanded", { expanded }),
  setTaskPanelOverflowExpanded: (expanded: boolean) =>
    invoke("set_desktop_pet_task_panel_overflow_expanded", { expanded }),
  taskPanelSnapshot: () => invoke<PetPanelState>("desktop_pet_task_panel_snapshot"),
  taskTitles: (threadId: string | null) =>
    invoke<PetTaskTitle[]>("desktop_pet_task_titles", { threadId }),
  activeTasks: () => invoke<RolloutTaskEvent[]>("desktop_pet_active_tasks"),
  openTask: (threadHash: string, taskKey: string | null) =>
    invoke("open_desktop_pet_task", { threadHash, taskKey }),
};

export const petEvents = {
  onRollout: (handler: (event: RolloutTaskEvent) => void) =>
    listen("morapel://codex-rollout", handler),
  onPanelExpanded: (handler: (expanded: boolean) => void) =>
    listen("morapel://pet-panel-expanded", handler),
  onTaskDismissed: (handler: (key: string) => void) =>
    listen("morapel://pet-task-dismissed", handler),
  onTaskPanel: (handler: (state: PetPanelState) => void) =>
    listen("morapel://pet-task-panel", handler),
};
