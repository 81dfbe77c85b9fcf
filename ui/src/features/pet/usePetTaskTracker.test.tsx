import { act, render, screen, waitFor } from "@testing-library/react";
import { expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import "@/frame/testing/render";
import type { PetPanelInput, PetTaskTitle, RolloutTaskEvent } from "./commands";
import { coalescedReload, usePetTaskTracker } from "./usePetTaskTracker";

function Tracker() {
  const { state } = usePetTaskTracker();
  return <p data-testid="pet">{state}</p>;
}

const title: PetTaskTitle = {
  threadHash: "aa11bb22",
  title: " Fix the parser ",
  projectName: "pelmora",
  updatedAtMs: 1,
};
const started: RolloutTaskEvent = {
  kind: "task_started",
  threadId: "019a-thread",
  threadHash: "aa11bb22",
  turnId: "turn-1",
  atMs: Date.now(),
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

const lastPanel = () =>
  fakeBridge.callsOf("update_desktop_pet_task_panel").at(-1)?.input as PetPanelInput | undefined;

function answerPanel() {
  fakeBridge.handle("update_desktop_pet_task_panel", () => ({ visible: true, placement: "above" }));
}

test("restores Codex's running tasks and fills the panel with their titles", async () => {
  answerPanel();
  fakeBridge.handle("desktop_pet_task_titles", () => [title]);
  fakeBridge.handle("desktop_pet_active_tasks", () => [started]);
  render(<Tracker />);
  await waitFor(() => expect(screen.getByTestId("pet").textContent).toBe("working"));
  await waitFor(() =>
    expect(lastPanel()).toEqual({
      items: [
        {
          key: "thread:aa11bb22",
          title: "Fix the parser",
          projectName: "pelmora",
          threadHash: "aa11bb22",
          state: "working",
          updatedAtMs: started.atMs,
        },
      ],
      total: 1,
      completed: 0,
      expanded: true,
    }),
  );
});

test("a pet shown again hands its panel the tasks it has, as the back end shows no panel then", async () => {
  answerPanel();
  fakeBridge.handle("desktop_pet_task_titles", () => [title]);
  fakeBridge.handle("desktop_pet_active_tasks", () => [started]);
  render(<Tracker />);
  await waitFor(() => expect(lastPanel()?.items).toHaveLength(1));
  const submitted = () => fakeBridge.callsOf("update_desktop_pet_task_panel").length;
  const before = submitted();
  let hidden = true;
  const visibility = vi.spyOn(document, "hidden", "get").mockImplementation(() => hidden);
  act(() => void document.dispatchEvent(new Event("visibilitychange")));
  expect(submitted()).toBe(before);
  hidden = false;
  act(() => void document.dispatchEvent(new Event("visibilitychange")));
  expect(submitted()).toBe(before + 1);
  expect(lastPanel()?.items.map((item) => item.key)).toEqual(["thread:aa11bb22"]);
  visibility.mockRestore();
});

test("a title that arrives after the task was aborted brings nothing back", async () => {
  answerPanel();
  // The title asked for at the start arrives last; the abort's own ask finds none.
  const late = deferred<PetTaskTitle[]>();
  const answers = [late.promise];
  fakeBridge.handle<{ threadId: string | null }>("desktop_pet_task_titles", ({ threadId }) =>
    threadId ? (answers.shift() ?? []) : [],
  );
  fakeBridge.handle("desktop_pet_active_tasks", () => []);
  render(<Tracker />);
  await waitFor(() => expect(fakeBridge.callsOf("desktop_pet_active_tasks")).toHaveLength(1));

  act(() => fakeBridge.emit("morapel://codex-rollout", started));
  await waitFor(() => expect(lastPanel()?.items).toHaveLength(1));
  act(() =>
    fakeBridge.emit("morapel://codex-rollout", {
      ...started,
      kind: "task_aborted",
      atMs: started.atMs + 1,
    }),
  );
  await waitFor(() => expect(lastPanel()?.items).toHaveLength(0));
  await act(async () => late.resolve([title]));
  await new Promise((settle) => setTimeout(settle, 50));
  expect(lastPanel()?.items).toEqual([]);
  expect(screen.getByTestId("pet").textContent).toBe("idle");
});

test("gateway events of a thread without title share one reload of the titles", async () => {
  answerPanel();
  const reloads: ReturnType<typeof deferred<PetTaskTitle[]>>[] = [];
  fakeBridge.handle<{ threadId: string | null }>("desktop_pet_task_titles", ({ threadId }) => {
    if (threadId) return [];
    const reload = deferred<PetTaskTitle[]>();
    reloads.push(reload);
    return reload.promise;
  });
  fakeBridge.handle("desktop_pet_active_tasks", () => []);
  render(<Tracker />);
  await waitFor(() => expect(reloads).toHaveLength(1));
  await act(async () => reloads[0]!.resolve([]));
  await waitFor(() => expect(fakeBridge.callsOf("desktop_pet_active_tasks")).toHaveLength(1));

  act(() => fakeBridge.emit("morapel://codex-rollout", { ...started, threadHash: "cc33dd44" }));
  const before = reloads.length;
  act(() => {
    for (let id = 1; id <= 20; id += 1) {
      fakeBridge.emit("codex-proxy-event", {
        id,
        kind: "start",
        path: "/v1/responses",
        threadHash: "cc33dd44",
        atMs: Date.now(),
      });
    }
  });
  // One reload runs, and one more follows it for all that asked meanwhile.
  expect(reloads.length - before).toBe(1);
  await act(async () => reloads.at(-1)!.resolve([]));
  await waitFor(() => expect(reloads.length - before).toBe(2));
  await act(async () => reloads.at(-1)!.resolve([]));
  await new Promise((settle) => setTimeout(settle, 20));
  expect(reloads.length - before).toBe(2);
});

test("a coalesced reload runs once more at most, after the one in flight", async () => {
  const runs: (() => void)[] = [];
  const load = vi.fn(() => new Promise<void>((done) => runs.push(done)));
  const reload = coalescedReload(load);
  reload();
  reload();
  reload();
  expect(load).toHaveBeenCalledTimes(1);
  runs[0]!();
  await vi.waitFor(() => expect(load).toHaveBeenCalledTimes(2));
  runs[1]!();
  await new Promise((settle) => setTimeout(settle, 0));
  expect(load).toHaveBeenCalledTimes(2);
});

test("the panel opens for the first task and for each new failure, and stays as the user left it otherwise", async () => {
  answerPanel();
  fakeBridge.handle("desktop_pet_task_titles", () => []);
  fakeBridge.handle("desktop_pet_active_tasks", () => []);
  render(<Tracker />);
  await waitFor(() => expect(fakeBridge.callsOf("desktop_pet_active_tasks")).toHaveLength(1));
  const expanded = () => lastPanel()?.expanded;
  const request = (id: number, kind: string, status: number | null = null) =>
    act(() =>
      fakeBridge.emit("codex-proxy-event", {
        id,
        kind,
        path: "/v1/responses",
        status,
        error: null,
        atMs: Date.now(),
      }),
    );
  const collapse = () => act(() => fakeBridge.emit("morapel://pet-panel-expanded", false));

  // Closed while there is nothing to list, it opens for the first task.
  collapse();
  await waitFor(() => expect(expanded()).toBe(false));
  act(() => fakeBridge.emit("morapel://codex-rollout", started));
  await waitFor(() => expect(lastPanel()?.total).toBe(1));
  expect(expanded()).toBe(true);
  collapse();
  await waitFor(() => expect(expanded()).toBe(false));

  // A second task, or one that ends well, leaves the panel closed.
  act(() => fakeBridge.emit("morapel://codex-rollout", { ...started, threadHash: "cc33dd44" }));
  request(1, "start");
  request(1, "end", 200);
  await waitFor(() => expect(lastPanel()?.total).toBe(3));
  expect(expanded()).toBe(false);

  // A failure opens it; closed again, it stays closed while that failure is all there is.
  request(2, "start");
  request(2, "end", 500);
  await waitFor(() => expect(expanded()).toBe(true));
  collapse();
  await waitFor(() => expect(expanded()).toBe(false));
  request(3, "start");
  await waitFor(() => expect(lastPanel()?.total).toBe(5));
  expect(expanded()).toBe(false);
  request(4, "start");
  request(4, "end", 502);
  await waitFor(() => expect(expanded()).toBe(true));
});

test("after the system clock is put back, a running turn still finishes and finished rows go after five minutes", async () => {
  answerPanel();
  fakeBridge.handle("desktop_pet_task_titles", () => [title]);
  fakeBridge.handle("desktop_pet_active_tasks", () => []);
  const wall = vi.spyOn(Date, "now");
  const at = Date.UTC(2027, 0, 1, 0, 30, 0);
  const rollout = (threadHash: string, kind: RolloutTaskEvent["kind"], atMs: number) => {
    wall.mockReturnValue(atMs);
    act(() => fakeBridge.emit("morapel://codex-rollout", { ...started, threadHash, kind, atMs }));
  };
  const keys = () => lastPanel()?.items.map((item) => `${item.key} ${item.state}`);
  wall.mockReturnValue(at);
  try {
    render(<Tracker />);
    await waitFor(() => expect(fakeBridge.callsOf("desktop_pet_active_tasks")).toHaveLength(1));
    rollout("aa11bb22", "task_started", at);
    rollout("cc33dd44", "task_started", at);
    rollout("cc33dd44", "task_completed", at + 10);
    await waitFor(() => expect(lastPanel()).toMatchObject({ total: 2, completed: 1 }));

    // An hour back, across midnight: the events are stamped on the clock as it is now.
    const back = at + 10 - 3_600_000;
    rollout("aa11bb22", "task_completed", back);
    await waitFor(() => expect(screen.getByTestId("pet").textContent).toBe("success"));
    expect(lastPanel()).toMatchObject({ total: 2, completed: 2 });
    // The back end takes whole milliseconds only.
    expect(lastPanel()?.items.every((item) => Number.isInteger(item.updatedAtMs))).toBe(true);

    rollout("ee55ff66", "task_started", back + 300_001);
    await waitFor(() => expect(keys()).toEqual(["thread:ee55ff66 working"]));

    // A failure that the user has seen does not open the panel again when the clock goes back.
    wall.mockReturnValue(back + 300_100);
    act(() =>
      fakeBridge.emit("codex-proxy-event", {
        id: 1,
        kind: "end",
        path: "/v1/responses",
        threadHash: "ee55ff66",
        status: 500,
        error: null,
        atMs: back + 300_100,
      }),
    );
    await waitFor(() => expect(keys()).toEqual(["thread:ee55ff66 failure"]));
    act(() => fakeBridge.emit("morapel://pet-panel-expanded", false));
    await waitFor(() => expect(lastPanel()?.expanded).toBe(false));
    rollout("0a0b0c0d", "task_started", back);
    await waitFor(() => expect(lastPanel()?.total).toBe(2));
    expect(lastPanel()?.expanded).toBe(false);
  } finally {
    wall.mockRestore();
  }
});
