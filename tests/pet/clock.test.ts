// Codex's rollout stamps its events on the system clock; a clock put back since leaves the stamps
// already written ahead of it. The pet in the real window must still follow the turn to its end.

import { appendFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "vitest";
import { withPetOnScreen } from "./on-screen";

const { setup } = withPetOnScreen();

test("a turn whose start is stamped an hour ahead of the clock ends when its end is written", async () => {
  const pet = await setup.desktop.windowPage("pet");
  const label = () =>
    pet.evaluate(() => document.querySelector("button[aria-label]")?.getAttribute("aria-label"));
  const now = new Date();
  const day = join(
    setup.desktop.home.codexHome,
    "sessions",
    String(now.getFullYear()),
    String(now.getMonth() + 1).padStart(2, "0"),
    String(now.getDate()).padStart(2, "0"),
  );
  mkdirSync(day, { recursive: true });
  const rollout = join(
    day,
    "rollout-2026-12-30T17-00-00-019b0000-1111-7222-8333-444455556666.jsonl",
  );
  const line = (type: string, atMs: number) =>
    `${JSON.stringify({
      timestamp: new Date(atMs).toISOString(),
      type: "event_msg",
      payload: { type, turn_id: "turn-1" },
    })}\n`;
  writeFileSync(rollout, line("task_started", Date.now() + 3_600_000));
  await expect.poll(label, { timeout: 15_000 }).toBe("Mokki正在执行任务");
  appendFileSync(rollout, line("task_complete", Date.now()));
  await expect.poll(label, { timeout: 15_000 }).toBe("Mokki已完成任务");
});
