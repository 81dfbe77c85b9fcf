import { describe, expect, test } from "vitest";
import type { CodexProxyEvent } from "@/features/gateway/commands";
import {
  countsAsTask,
  initialTracker,
  mapRollout,
  nextPetTaskExpiry,
  ProxyRequests,
  reducePetTask,
  sortedPetTasks,
  titlePetTask,
  type TrackerEvent,
  type TrackerState,
} from "./tracker";

const rollout = (kind: TrackerEvent["kind"], atMs: number, hash = "aa11bb22"): TrackerEvent => ({
  source: "codex",
  kind,
  taskKey: `thread:${hash}`,
  atMs,
  title: null,
  threadHash: hash,
});
const proxy = (kind: TrackerEvent["kind"], atMs: number, hash: string | null): TrackerEvent => ({
  source: "proxy",
  kind,
  taskKey: hash ? `thread:${hash}` : "proxy:7",
  atMs,
  title: null,
  threadHash: hash,
});
const run = (...events: TrackerEvent[]): TrackerState =>
  events.reduce(reducePetTask, initialTracker);
const stateOf = (state: TrackerState, key = "thread:aa11bb22") => state.tasks[key]?.state;

test.each([
  ["/v1/responses", "", true],
  [" /v1/responses/ ", null, true],
  ["/v1/responses", " review ", false],
  ["/v1/responses", "compaction", false],
  ["/v1/responses/compact", "", false],
  ["/v1/chat/completions", "", false],
])("the request %j of kind %j counts as a task: %s", (path, kind, counts) => {
  expect(countsAsTask(path, kind)).toBe(counts);
});

describe("gateway events", () => {
  const event = (fields: Partial<CodexProxyEvent>): CodexProxyEvent =>
    ({ id: 7, kind: "progress", atMs: 100, ...fields }) as CodexProxyEvent;

  test("a request without thread is a task of its own, and its outcome follows the answer", () => {
    const requests = new ProxyRequests();
    const start = requests.map(event({ kind: "start", path: "/v1/responses" }), 1, () => null);
    // The later events of a request carry no path: what its first said is remembered.
    const progress = requests.map(event({}), 1, () => null);
    const ok = requests.map(event({ kind: "end", status: 204, error: null }), 1, () => null);
    expect([start?.kind, progress?.kind, ok?.kind]).toEqual([
      "task_started",
      "task_progress",
      "task_succeeded",
    ]);
    expect(start?.taskKey).toBe("proxy:7");
    // Ended, the request is forgotten.
    expect(requests.map(event({}), 1, () => null)).toBeNull();

    const failed = new ProxyRequests();
    failed.map(event({ kind: "start", path: "/v1/responses" }), 1, () => null);
    expect(
      failed.map(event({ kind: "end", status: 200, error: "reset" }), 1, () => null)?.kind,
    ).toBe("task_failed");
  });

  test("a review request is never a task", () => {
    const requests = new ProxyRequests();
    const start = event({ kind: "start", path: "/v1/responses", requestKind: "review" });
    expect(requests.map(start, 1, () => null)).toBeNull();
    expect(requests.map(event({ kind: "end", status: 200 }), 1, () => null)).toBeNull();
  });

  test("a thread named by the first event keys the later ones, with the cached title", () => {
    const requests = new ProxyRequests();
    requests.map(
      event({ kind: "start", path: "/v1/responses", threadHash: "aa11bb22" }),
      1,
      () => null,
    );
    const later = requests.map(event({ atMs: 0 }), 55, (hash) => `title of ${hash}`);
    expect(later).toMatchObject({
      taskKey: "thread:aa11bb22",
      atMs: 55,
      title: "title of aa11bb22",
    });
  });
});

describe("the reducer", () => {
  test("a gateway request for a thread without rollout task is ignored", () => {
    expect(run(proxy("task_started", 10, "aa11bb22")).tasks).toEqual({});
  });

  test("only the rollout finishes a Codex task, but a failed request fails it", () => {
    const started = run(rollout("task_started", 10));
    expect(stateOf(reducePetTask(started, proxy("task_succeeded", 20, "aa11bb22")))).toBe(
      "working",
    );
    expect(stateOf(reducePetTask(started, proxy("task_failed", 20, "aa11bb22")))).toBe("failure");
  });

  test("an outcome shows for 4.5 s, and a new task does not cut it short", () => {
    const done = run(rollout("task_started", 10), rollout("task_succeeded", 1000));
    expect(done).toMatchObject({ state: "success", transientUntilMs: 5500 });
    const other = reducePetTask(done, rollout("task_started", 2000, "cc33dd44"));
    expect(other.state).toBe("success");
    expect(reducePetTask(other, proxy("task_progress", 5600, null)).state).toBe("working");
  });

  test("an aborted task goes at once, with no outcome shown", () => {
    const aborted = run(rollout("task_started", 10), rollout("task_cancelled", 20));
    expect(aborted).toEqual({ state: "idle", tasks: {}, transientUntilMs: null });
  });

  test("an event older than the task's last update is ignored", () => {
    const done = run(rollout("task_started", 10), rollout("task_succeeded", 50));
    expect(reducePetTask(done, rollout("task_started", 40))).toEqual(done);
  });

  test("late gateway events never reopen a task that has ended", () => {
    const done = run(rollout("task_started", 10), rollout("task_succeeded", 50));
    for (const kind of ["task_progress", "task_started", "task_failed"] as const) {
      expect(stateOf(reducePetTask(done, proxy(kind, 60, "aa11bb22")))).toBe("success");
    }
    const request = run(proxy("task_started", 10, null), proxy("task_succeeded", 20, null));
    expect(stateOf(reducePetTask(request, proxy("task_progress", 30, null)), "proxy:7")).toBe(
      "success",
    );
    // But a new run of the gateway numbers its requests from 1 again: a start under the number of
    // a request that has ended is a new request, working.
    const renumbered = reducePetTask(request, proxy("task_started", 30, null));
    expect(renumbered.tasks["proxy:7"]).toMatchObject({ state: "working", startedAtMs: 30 });
    // A new turn of the thread starts it again.
    const again = reducePetTask(done, rollout("task_started", 70));
    expect(again.tasks["thread:aa11bb22"]).toMatchObject({ state: "working", startedAtMs: 70 });
  });

  test("a request sent again after a failed one shows the task working, and a turn ending on the failure has failed", () => {
    const failed = run(rollout("task_started", 10), proxy("task_failed", 20, "aa11bb22"));
    expect(stateOf(failed)).toBe("failure");
    for (const kind of ["task_progress", "task_succeeded"] as const) {
      expect(stateOf(reducePetTask(failed, proxy(kind, 30, "aa11bb22")))).toBe("failure");
    }
    const retried = reducePetTask(failed, proxy("task_started", 30, "aa11bb22"));
    expect(retried.tasks["thread:aa11bb22"]).toMatchObject({ state: "working", startedAtMs: 30 });
    // The failure stays on show for its time, then the pet is back at work.
    expect(retried.state).toBe("failure");
    expect(reducePetTask(retried, proxy("task_progress", 4600, "aa11bb22")).state).toBe("working");
    expect(stateOf(reducePetTask(retried, rollout("task_succeeded", 40)))).toBe("success");
    // A turn that ends on its failed request has failed, though the rollout says it is complete.
    expect(reducePetTask(failed, rollout("task_succeeded", 40))).toMatchObject({
      state: "failure",
      transientUntilMs: 4540,
      tasks: { "thread:aa11bb22": { state: "failure", updatedAtMs: 40 } },
    });
  });

  test("a late title names a task that is there, and brings none back", () => {
    const started = run(rollout("task_started", 10));
    expect(titlePetTask(started, "thread:aa11bb22", "Fix").tasks["thread:aa11bb22"]?.title).toBe(
      "Fix",
    );
    const aborted = reducePetTask(started, rollout("task_cancelled", 20));
    expect(titlePetTask(aborted, "thread:aa11bb22", "Fix")).toBe(aborted);
  });

  test("finished tasks stay five minutes; the order is urgency, then newest start", () => {
    const state = run(
      rollout("task_started", 10, "a0000000"),
      rollout("task_succeeded", 20, "a0000000"),
      rollout("task_started", 30, "b0000000"),
      rollout("task_started", 40, "c0000000"),
      proxy("task_failed", 50, "b0000000"),
    );
    expect(sortedPetTasks(state, 60).map((task) => task.key)).toEqual([
      "thread:b0000000",
      "thread:c0000000",
      "thread:a0000000",
    ]);
    // First the failure's 4.5 s run out, then the success's five minutes.
    expect(nextPetTaskExpiry(state)).toBe(50 + 4500);
    const later = reducePetTask(state, proxy("task_progress", 20 + 300_000, null));
    expect(nextPetTaskExpiry(later)).toBe(50 + 300_000);
    expect(sortedPetTasks(state, 20 + 300_000).map((task) => task.key)).toEqual([
      "thread:b0000000",
      "thread:c0000000",
    ]);
  });
});

test("rollout kinds map to tracker events, with now for a missing time", () => {
  const event = { threadId: "t", threadHash: "aa11bb22", turnId: null, atMs: 0 };
  expect(mapRollout({ ...event, kind: "task_completed" }, 9, "T")).toMatchObject({
    kind: "task_succeeded",
    atMs: 9,
    title: "T",
    taskKey: "thread:aa11bb22",
  });
  expect(mapRollout({ ...event, kind: "task_aborted" }, 9, null)?.kind).toBe("task_cancelled");
});

test("a rollout stamped ahead of the clock (written before it was put back) is taken as now", () => {
  const event = { threadId: "t", threadHash: "aa11bb22", turnId: null };
  const started = mapRollout({ ...event, kind: "task_started", atMs: 3_600_000 }, 1000, null)!;
  expect(started.atMs).toBe(1000);
  const ended = mapRollout({ ...event, kind: "task_completed", atMs: 2000 }, 2000, null)!;
  expect(stateOf(run(started, ended))).toBe("success");
});
