import type { PetPanelInput, PetTaskState, PetTaskTitle } from "./commands";
import type { PetTask } from "./tracker";

export const OTHER_TASKS = "其他任务";

const UNTITLED: Record<PetTaskState, string> = {
  working: "任务正在执行",
  waiting: "任务正在等待输入",
  success: "任务已完成",
  failure: "任务执行失败",
};

/** What the task panel is given for the sorted tasks. */
export function panelInput(
  tasks: PetTask[],
  titles: ReadonlyMap<string, PetTaskTitle>,
  expanded: boolean,
): PetPanelInput {
  const items = tasks.map((task) => {
    const cached = task.threadHash ? titles.get(task.threadHash) : undefined;
    return {
      key: task.key,
      title: cached?.title.trim() || task.title?.trim() || UNTITLED[task.state],
      projectName: cached?.projectName || OTHER_TASKS,
      threadHash: task.threadHash,
      state: task.state,
      updatedAtMs: task.updatedAtMs,
    };
  });
  return {
    items,
    total: items.length,
    completed: items.filter((item) => item.state === "success").length,
    expanded,
  };
}

/**
 * The tasks that ask for the user's eye: failures and waits, each as of its last update, counted
 * without `shiftedMs`, by which the tracker moved its times when the clock went back.
 */
export function attentionMark(tasks: PetTask[], shiftedMs = 0): string {
  return tasks
    .filter((task) => task.state === "failure" || task.state === "waiting")
    .map((task) => `${task.key}@${task.updatedAtMs - shiftedMs}`)
    .sort()
    .join("|");
}
