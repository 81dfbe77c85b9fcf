// The tour that `scripts/run` makes without a display, run twice in one profile: the second run
// keeps the first one's session and usage, as the README promises. Each tour may take as long as
// an end-to-end test, so this one has room for two.

import { execFile } from "node:child_process";
import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { fileURLToPath } from "node:url";
import { onTestFinished, expect, test } from "vitest";
import type { ServiceState } from "../../tools/service/state";
import { BUILD } from "../support/desktop";
import { Home } from "../support/home";

const ROOT = fileURLToPath(new URL("../..", import.meta.url));

async function tour(home: Home, stateFile: string): Promise<string> {
  const { stdout } = await promisify(execFile)(
    process.execPath,
    ["--import", "tsx", "scripts/tour.ts", home.path, stateFile],
    {
      cwd: ROOT,
      env: { ...process.env, PATH: `${join(ROOT, "node_modules/.bin")}:${process.env.PATH}` },
      timeout: 110_000,
    },
  );
  return stdout;
}

test("a second tour goes on with the first one's session and usage", async () => {
  const home = Home.temporary();
  onTestFinished(() => home.remove());
  const stateFile = join(home.path, "service-state.json");
  const started = Date.now();

  const first = await tour(home, stateFile);
  expect(first).toContain("Signing in as");
  expect(first).toMatch(/The service billed [\d,]+ 算力 to/);

  const second = await tour(home, stateFile);
  expect(second).not.toContain("Signing in as");
  expect(second).toContain("still, from the last run");
  expect(second).toContain("Codex answered:");

  const state = JSON.parse(readFileSync(stateFile, "utf8")) as ServiceState;
  expect(state.accounts[0]?.charges).toHaveLength(2);
  for (const scheme of ["light", "dark"]) {
    expect(statSync(join(BUILD, `screenshots/tour-${scheme}.png`)).mtimeMs).toBeGreaterThan(
      started,
    );
  }
}, 240_000);
