// A Codex turn whose model stream breaks, in the real pet windows: the pet shows the failure, Codex
// sends the request again, and the task is working again until the turn is done.

import { afterAll, beforeAll, expect, test } from "vitest";
import { runCodex } from "../support/codex";
import { waitFor } from "../support/desktop";
import { DesktopSession } from "../support/desktop-session";
import { withStandInService } from "../support/signed-in";

let session: DesktopSession;

afterAll(() => session?.dispose());
const setup = withStandInService("file");
beforeAll(async () => {
  session = await DesktopSession.start();
  await setup.startSignedIn({ env: session.env });
  await setup.desktop.click("显示桌面宠物");
  await setup.desktop.find("隐藏桌面宠物");
  await waitFor("the pet on the screen", async () =>
    (await session.visibleWindows()).includes("Quobi"),
  );
}, 180_000);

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
