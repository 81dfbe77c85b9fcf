// The tasks that the pet follows, from the rollout watcher's task events and the gateway's request
// events. Every function returns a new state and leaves the one given alone.
import type { CodexProxyEvent } from "@/features/gateway/commands";
import type { PetTaskState, RolloutTaskEvent } from "./commands";

export type PetState = "idle" | PetTaskState;

export type TrackerKind =
  | "task_started"
  | "task_progress"
  | "task_waiting"
  | "task_succeeded"
  | "task_failed"
  | "task_cancelled";

export interface TrackerEvent {
  source: "codex" | "proxy";
  kind: TrackerKind;
  taskKey: string;
  atMs: number;
  title: string | null;
  threadHash: string | null;
}

export interface PetTask {
  key: string;
  source: "codex" | "proxy";
  state: PetTaskState;
  title: string | null;
  threadHash: string | null;
  startedAtMs: number;
  updatedAtMs: number;
  /** Only the rollout's completion finishes a task that the rollout started. */
  codexOwned: boolean;
}

export interface TrackerState {
  state: PetState;
  tasks: Record<string, PetTask>;
  /** The shown outcome lasts until then. */
  transientUntilMs: number | null;
}

export const initialTracker: TrackerState = { state: "idle", tasks: {}, transientUntilMs: null };

export const TRANSIENT_MS = 4500;
export const RETENTION_MS = 300_000;
export const TIMER_SLACK_MS = 20;

const PRIORITY: Record<PetTaskState, number> = { failure: 4, waiting: 3, working: 2, success: 1 };

const ended = (task: PetTask) => task.state === "success" || task.state === "failure";

export const threadKey = (threadHash: string) => `thread:${threadHash}`;

function aggregate(tasks: Record<string, PetTask>): PetState {
  const states = Object.values(tasks).map((task) => task.state);
  if (states.includes("waiting")) return "waiting";
  if (states.includes("working")) return "working";
  return "idle";
}

export function prunePetTasks(state: TrackerState, now: number): TrackerState {
  const tasks = Object.fromEntries(
    Object.entries(state.tasks).filter(
      ([, task]) => !ended(task) || task.updatedAtMs + RETENTION_MS > now,
    ),
  );
  if (state.transientUntilMs !== null && now < state.transientUntilMs) {
    return { ...state, tasks };
  }
  return { state: aggregate(tasks), tasks, transientUntilMs: null };
}

export function removePetTask(state: TrackerState, key: string): TrackerState {
  const { [key]: _removed, ...tasks } = state.tasks;
  return { state: aggregate(tasks), tasks, transientUntilMs: null };
}

export function reducePetTask(state: TrackerState, event: TrackerEvent): TrackerState {
  const pruned = prunePetTasks(state, event.atMs);
  const old = pruned.tasks[event.taskKey];
  if (old && event.atMs < old.updatedAtMs) return pruned;
  if (event.kind === "task_cancelled") return removePetTask(pruned, event.taskKey);
  if (event.source === "proxy") {
    // A gateway request only updates a thread task that the rollout created, and never one that
    // has ended: its late events must not reopen it. A start is the exception where it can only
    // be a new request: after a failed one, which the tool sends again, and on a task of a request
    // alone, whose number a new run of the gateway gives again from 1.
    if (!old && event.threadHash) return pruned;
    const anew = event.kind === "task_started" && (old?.state === "failure" || !old?.codexOwned);
    if (old && ended(old) && !anew) return pruned;
  }

  const codexOwned = (old?.codexOwned ?? false) || event.source === "codex";
  // Only the rollout's completion finishes a Codex task, and a turn whose last request failed
  // (nothing was sent after it) has failed, although the rollout marks it complete.
  const kind =
    event.source === "proxy" && event.kind === "task_succeeded" && codexOwned
      ? "task_progress"
      : event.source === "codex" && event.kind === "task_succeeded" && old?.state === "failure"
        ? "task_failed"
        : event.kind;
  const next: PetTaskState =
    kind === "task_waiting"
      ? "waiting"
      : kind === "task_succeeded"
        ? "success"
        : kind === "task_failed"
          ? "failure"
          : "working";
  const startedAtMs =
    kind === "task_started" && (!old || ended(old)) ? event.atMs : (old?.startedAtMs ?? event.atMs);
  const task: PetTask = {
    key: event.taskKey,
    source: event.source,
    state: next,
    title: event.title ?? old?.title ?? null,
    threadHash: event.threadHash ?? old?.threadHash ?? null,
    startedAtMs,
    updatedAtMs: event.atMs,
    codexOwned,
  };
  const tasks = { ...pruned.tasks, [task.key]: task };

  if (next === "success" || next === "failure") {
    return { state: next, tasks, transientUntilMs: event.atMs + TRANSIENT_MS };
  }
  if (pruned.transientUntilMs !== null && event.atMs < pruned.transientUntilMs) {
    return { ...pruned, tasks };
  }
  return { state: aggregate(tasks), tasks, transientUntilMs: null };
}

/**
 * The same tracker with every time it holds moved by `deltaMs`: for a system clock that was put
 * back, so that the tracker's times and the events' own are on one clock again.
 */
export function shiftPetTasks(state: TrackerState, deltaMs: number): TrackerState {
  const tasks = Object.fromEntries(
    Object.entries(state.tasks).map(([key, task]) => [
      key,
      { ...task, startedAtMs: task.startedAtMs + deltaMs, updatedAtMs: task.updatedAtMs + deltaMs },
    ]),
  );
  const transientUntilMs =
    state.transientUntilMs === null ? null : state.transientUntilMs + deltaMs;
  return { ...state, tasks, transientUntilMs };
}

/** Gives a task that is still there the title that arrived after its event; nothing else. */
export function titlePetTask(state: TrackerState, key: string, title: string): TrackerState {
  const task = state.tasks[key];
  if (!task || task.title === title) return state;
  return { ...state, tasks: { ...state.tasks, [key]: { ...task, title } } };
}

export function sortedPetTasks(state: TrackerState, now: number): PetTask[] {
  return Object.values(prunePetTasks(state, now).tasks).sort(
    (a, b) =>
      PRIORITY[b.state] - PRIORITY[a.state] ||
      b.startedAtMs - a.startedAtMs ||
      a.key.localeCompare(b.key),
  );
}

export function nextPetTaskExpiry(state: TrackerState): number | null {
  const times = Object.values(state.tasks)
    .filter(ended)
    .map((task) => task.updatedAtMs + RETENTION_MS);
  if (state.transientUntilMs !== null) times.push(state.transientUntilMs);
  return times.length ? Math.min(...times) : null;
}

const NOT_TASKS = new Set([
  "prewarm",
  "memory",
  "memory_consolidation",
  "compact",
  "compaction",
  "review",
  "collab_spawn",
  "thread_spawn",
]);

/** Whether a gateway request is a turn of the user's, not the tool's own upkeep. */
export function countsAsTask(path: string, requestKind: string | null | undefined): boolean {
  const trimmed = path.trim().replace(/\/+$/, "");
  return trimmed.endsWith("/responses") && !NOT_TASKS.has((requestKind ?? "").trim());
}

const atOrNow = (atMs: number | null | undefined, now: number) => (atMs ? atMs : now);

/** What the gateway's events of one request have said so far. */
export class ProxyRequests {
  readonly #threads = new Map<number, string>();
  readonly #counted = new Map<number, boolean>();

  /** The tracker event of a gateway event, or none when it is not about a task. */
  map(event: CodexProxyEvent, now: number, titleOf: (hash: string) => string | null) {
    if (event.threadHash) this.#threads.set(event.id, event.threadHash);
    const threadHash = event.threadHash || this.#threads.get(event.id) || null;
    const counted = event.path
      ? countsAsTask(event.path, event.requestKind)
      : (this.#counted.get(event.id) ?? false);
    if (event.kind === "end") {
      this.#threads.delete(event.id);
      this.#counted.delete(event.id);
    } else if (event.path) {
      this.#counted.set(event.id, counted);
    }
    if (!counted) return null;

    const succeeded =
      event.error == null &&
      typeof event.status === "number" &&
      event.status >= 200 &&
      event.status <= 399;
    const kind: TrackerKind =
      event.kind === "start"
        ? "task_started"
        : event.kind === "end"
          ? succeeded
            ? "task_succeeded"
            : "task_failed"
          : "task_progress";
    return {
      source: "proxy",
      kind,
      taskKey: threadHash ? threadKey(threadHash) : `proxy:${event.id}`,
      atMs: atOrNow(event.atMs, now),
      title: threadHash ? titleOf(threadHash) : null,
      threadHash,
    } satisfies TrackerEvent;
  }
}

const ROLLOUT_KINDS: Partial<Record<RolloutTaskEvent["kind"], TrackerKind>> = {
  task_started: "task_started",
  task_completed: "task_succeeded",
  task_aborted: "task_cancelled",
};

export function mapRollout(
  event: RolloutTaskEvent,
  now: number,
  title: string | null,
): TrackerEvent | null {
  const kind = ROLLOUT_KINDS[event.kind];
  if (!kind) return null;
  return {
    source: "codex",
    kind,
    taskKey: threadKey(event.threadHash),
    // Codex's own stamp, which lies ahead when the clock was put back since it was written: taken
    // as it was, the turn's next events would all look older and be turned away.
    atMs: Math.min(atOrNow(event.atMs, now), now),
    title,
    threadHash: event.threadHash,
  };
}
