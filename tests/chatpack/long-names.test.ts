// The choice of chats to export in the window's smallest size, after a long while of use: a chat
// titled by a long first question, in a project with a long name whose folder lies deep. Nothing
// reaches past the window, and what is cut to the row's width can be read whole.

import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, expect, test } from "vitest";
import { Desktop } from "../support/desktop";
import { Home } from "../support/home";
import { transferFixture } from "../support/lan";

const SMALLEST = { width: 760, height: 640 };

let home: Home;
let desktop: Desktop | undefined;

afterEach(async () => {
  await desktop?.dispose();
  home?.remove();
});

/** Runs in the page: the texts that reach past the window, or are cut off with no way to read them. */
const UNREADABLE = `async () => {
  await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
  const problems = [];
  for (const element of document.querySelectorAll("main *")) {
    if (element.getClientRects().length === 0) continue;
    if (![...element.childNodes].some((node) => node.nodeType === 3 && node.textContent.trim()))
      continue;
    const text = element.innerText.trim().slice(0, 30);
    if (element.getBoundingClientRect().right > innerWidth) problems.push("past the window: " + text);
    if (element.scrollWidth > element.clientWidth &&
        getComputedStyle(element).overflowX === "hidden" && !element.closest("[title]"))
      problems.push("cut off: " + text);
  }
  return problems;
}`;

test("long chat titles, project names and folders stay readable in the export list", async () => {
  home = Home.temporary();
  const { thread, database } = transferFixture(home);
  const project = `Storefront${"AndItsCheckoutService".repeat(6)}`;
  const folder = join(home.project, "services-of-the-storefront-".repeat(4) + "checkout");
  mkdirSync(folder, { recursive: true });
  const title = `请帮我检查${"登录页面在弱网下为什么会重复提交".repeat(12)}`;
  execFileSync("sqlite3", [
    database,
    `update threads set cwd = '${folder}', name = '${title}' where id = '${thread}'`,
  ]);
  writeFileSync(
    join(home.codexHome, ".codex-global-state.json"),
    JSON.stringify({
      "local-projects": { p1: { name: project, rootPaths: [folder] } },
      "thread-project-assignments": { [thread]: { projectKind: "local", projectId: "p1" } },
    }),
  );

  desktop = await Desktop.start({ home });
  // Signed in as far as the page can tell.
  await desktop.page.evaluate(() => {
    localStorage.setItem(
      "pelmora.session",
      JSON.stringify({ token: "t", user: { id: "acct-1", phone: "1" } }),
    );
  });
  await desktop.page.reload();
  await desktop.waitForText("更多功能");
  await desktop.page.waitForFunction((width) => innerWidth > width, {}, SMALLEST.width);
  await desktop.invoke("plugin:window|set_size", SMALLEST);
  await desktop.page.waitForFunction(
    ({ width, height }) => innerWidth === width && innerHeight === height,
    {},
    SMALLEST,
  );
  await desktop.click("更多功能");
  await desktop.click("聊天记录管理");
  await desktop.click("导出聊天记录");
  await desktop.waitForText(project.slice(0, 20));
  await desktop.screenshots("chat-history-select-long-names");

  expect(await desktop.page.evaluate(`(${UNREADABLE})()`)).toEqual([]);
});
