// A Codex turn whose model stream breaks, in the real pet windows: the pet shows the failure, Codex
// sends the request again, and the task is working again until the turn is done.

import { expect, test } from "vitest";
import { runCodex } from "../support/codex";
import { withPetOnScreen } from "./on-screen";

const { setup } = withPetOnScreen();

test("a request that Codex sends again after a broken stream shows the task working again", async () => {
  const tasks = await setup.desktop.windowPage("pet-tasks");
  // Every state that the task's row takes, in order.
  await tasks.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { states: string[] }).states = seen;
    new MutationObserver(() => {
      const state = document
        .querySelector("main button svg[aria-label]")
        ?.getAttribute("aria-label");
      if (state && seen.at(-1) !== state) seen.push(state);
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  // The first stream runs long enough for the rollout watcher to see the turn, then breaks.
  setup.service.model.script({ holdMs: 3000, cut: true }, { holdMs: 3000 });
  const run = await runCodex(setup.desktop.home, "Say hello.");
  expect(run.exitCode, run.stderr).toBe(0);

  const states = () => tasks.evaluate(() => (window as unknown as { states: string[] }).states);
  await expect
    .poll(states, { timeout: 30_000 })
    .toEqual(["正在执行", "执行失败", "正在执行", "已完成"]);
});
