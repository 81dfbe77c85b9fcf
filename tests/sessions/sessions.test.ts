// Codex's sessions as the back end reads them, while the real Codex runs a turn through the
// gateway and after it.

import { copyFileSync, existsSync, mkdirSync, readdirSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { GREETING } from "../../tools/service/model";
import { AppServer } from "../support/app-server";
import { CODEX } from "../support/codex";
import { GatewaySetup } from "../support/gateway";

interface RolloutEvent {
  kind: string;
  threadId: string;
  turnId: string | null;
}
interface HistoryEvent {
  seq: number;
  kind: string;
  payload: { text?: string };
}

let setup: GatewaySetup;
let app: AppServer;

beforeEach(async () => {
  setup = await GatewaySetup.start({
    // The rollout watcher reads while the desktop pet is shown.
    settings: { "desktopPet.enabled": true },
    // The Codex that the clean-up runs is the pinned one, found on the search path.
    env: { PATH: `${dirname(CODEX)}:/usr/bin:/bin` },
  });
  await setup.pointCodexAtGateway();
  app = await AppServer.start(setup.home);
});

afterEach(async () => {
  app.stop();
  await setup.stop();
});

const projects = () => [{ id: "project", path: setup.home.project }];
const history = async (threadId: string) =>
  (
    await setup.backend.invoke<{ events: HistoryEvent[]; truncated: boolean }>(
      "tessary_codex_thread_history",
      { codexThreadId: threadId, projects: projects() },
    )
  ).events.map((event) => `${event.kind} ${event.payload.text}`);
const lifecycle = (threadId: string) =>
  setup.backend
    .events<RolloutEvent>("morapel://codex-rollout")
    .filter((event) => event.threadId === threadId)
    .map((event) => event.kind);
const running = async () =>
  (await setup.backend.invoke<{ codexThreadId: string }[]>("tessary_running_codex_threads")).map(
    (thread) => thread.codexThreadId,
  );

test("a turn in progress and after it reads alike in every reader", async () => {
  const threadId = await app.startThread(setup.home.project);
  setup.service.model.script({ text: "慢慢回答", holdMs: 4000 });
  const turnId = await app.startTurn(threadId, "你好");

  // While the answer is still streaming. Codex enters the thread in its database a moment after
  // the rollout has the task's start, and the two readers below go by the database.
  await expect.poll(() => lifecycle(threadId)).toEqual(["task_started"]);
  await expect.poll(running).toEqual([threadId]);
  expect(
    await setup.backend.invoke("tessary_codex_thread_running", { codexThreadId: threadId }),
  ).toBe(true);
  await expect
    .poll(() => history(threadId))
    .toEqual(["user.message 你好", "codex.assistant-message 慢慢回答"]);
  expect(app.notifications.some((n) => n.method === "turn/completed")).toBe(false);

  await app.completed(turnId);
  await expect.poll(() => lifecycle(threadId)).toEqual(["task_started", "task_completed"]);
  expect(await running()).toEqual([]);
  expect(
    await setup.backend.invoke("tessary_codex_thread_running", { codexThreadId: threadId }),
  ).toBe(false);
  expect(await history(threadId)).toEqual([
    "user.message 你好",
    "codex.assistant-message 慢慢回答",
  ]);
  const event = setup.backend.events<RolloutEvent>("morapel://codex-rollout").at(-1);
  expect(event?.turnId).toBe(turnId);
});

test("a task whose thread is archived while it runs ends", async () => {
  const threadId = await app.startThread(setup.home.project);
  setup.service.model.script({ text: GREETING, holdMs: 8000 });
  await app.startTurn(threadId, "归档时还在忙");
  await expect.poll(() => lifecycle(threadId)).toEqual(["task_started"]);
  // Codex writes the abort and moves the rollout to its archive before the watcher's next pass.
  await app.request("thread/archive", { threadId });
  await expect.poll(() => lifecycle(threadId)).toEqual(["task_started", "task_aborted"]);
});

test("the real Codex deletes the archived session that the clean-up chose, never a running one", async () => {
  const done = await app.startThread(setup.home.project);
  await app.completed(await app.startTurn(done, "归档我"));
  const busy = await app.startThread(setup.home.project);
  setup.service.model.script({ text: GREETING, holdMs: 8000 });
  const busyTurn = await app.startTurn(busy, "还在忙");
  await expect.poll(() => lifecycle(busy)).toContain("task_started");

  // Codex stops a thread's task when it archives the thread, so a running session reaches the
  // archive only by another way: a copy of the live rollout stands for it.
  const live = readdirSync(join(setup.home.codexHome, "sessions"), {
    recursive: true,
    encoding: "utf8",
  });
  const busyRollout = live.find((name) => name.endsWith(`${busy}.jsonl`));
  const archive = join(setup.home.codexHome, "archived_sessions");
  mkdirSync(archive, { recursive: true });
  copyFileSync(
    join(setup.home.codexHome, "sessions", busyRollout!),
    join(archive, basename(busyRollout!)),
  );
  // As the desktop app archives: through the app-server that holds the thread.
  await app.request("thread/archive", { threadId: done });

  interface Scan {
    env: { ready: boolean; codexVersion: string };
    projects: { sessions: { id: string; path: string; title: string | null }[] }[];
  }
  const scan = await setup.backend.invoke<Scan>("scan_codex_archives");
  expect(scan.env).toMatchObject({ ready: true, codexVersion: "codex-cli 0.154.0" });
  const offered = scan.projects.flatMap((group) => group.sessions);
  expect(offered.map((session) => session.id)).toEqual([done]);
  expect(offered[0]?.title).toBe("归档我");

  const result = await setup.backend.invoke("delete_codex_archives", { ids: [busy, done] });
  expect(result).toMatchObject({ deleted: 1, deletedIds: [done], cancelled: false, failed: null });
  expect(existsSync(offered[0]?.path ?? "")).toBe(false);
  expect(existsSync(join(archive, basename(busyRollout!)))).toBe(true);
  expect(setup.backend.events("codex-cleanup")).toEqual([
    { stage: "progress", done: 0, total: 1, freedBytes: 0 },
    expect.objectContaining({ stage: "done", done: 1, total: 1 }),
  ]);
  await app.completed(busyTurn);
});
