// Measures the history of a Codex thread whose rollout is 1 GiB: the reader makes one pass through
// the file, so its time should stand near that of `wc -l` on the same file, and the back end's
// memory must stay flat.
//
//   node --import tsx bench/history.ts [back end] [GiB]
//
// The rollout repeats the records of a real turn of the pinned Codex (testdata of
// features/codex/sessions), with a 256 KiB tool output in every block, as long sessions have. The
// back end is a release build of pelmora-headless. Exits with 1 when the peak resident memory
// grows by 64 MiB or more.

import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import { createWriteStream, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { Home } from "../tests/support/home";

const HEADLESS = process.argv[2] ?? "build/release/bin/pelmora-headless";
const TARGET_BYTES = Number(process.argv[3] ?? 1) * 1024 ** 3;
const MEMORY_BOUND_MIB = 64;
const FIXTURE = new URL("../src/features/codex/sessions/testdata/home/", import.meta.url);

const home = Home.temporary();
const [originHome, originProject] = readFileSync(new URL("ORIGIN", FIXTURE), "utf8").split("\n");

/** The visible thread's rollout, as a block of lines that the big rollout repeats. */
function block(): { id: string; text: string } {
  const state = join(home.codexHome, "state_5.sqlite");
  execFileSync("cp", [new URL("state_5.sqlite", FIXTURE).pathname, state]);
  const [id, rollout] = execFileSync("sqlite3", [
    "-separator",
    "\t",
    state,
    "select id, rollout_path from threads where source = 'vscode' and archived = 0",
  ])
    .toString()
    .trim()
    .split("\t");
  const text = readFileSync(new URL(rollout!.replace(`${originHome}/`, ""), FIXTURE), "utf8");
  const output = JSON.stringify({
    timestamp: "2026-12-29T00:31:18.000Z",
    type: "response_item",
    payload: { type: "function_call_output", call_id: "c", output: "o".repeat(256 * 1024) },
  });
  return { id: id!, text: text.replaceAll(originProject!, home.project) + output + "\n" };
}

async function writeRollout(path: string, text: string): Promise<number> {
  const file = createWriteStream(path);
  let written = 0;
  while (written < TARGET_BYTES) {
    if (!file.write(text)) await once(file, "drain");
    written += Buffer.byteLength(text);
  }
  file.end();
  await once(file, "finish");
  return statSync(path).size;
}

const kib = (field: string, pid: number) =>
  Number(
    new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, "utf8"))![1],
  );

function timed(run: () => void): number {
  const start = performance.now();
  run();
  return (performance.now() - start) / 1000;
}

const { id, text } = block();
const day = join(home.codexHome, "sessions/2026/12/29");
mkdirSync(day, { recursive: true });
const rollout = join(day, `rollout-2026-12-29T00-31-18-${id}.jsonl`);
const bytes = await writeRollout(rollout, text);
execFileSync("sqlite3", [
  join(home.codexHome, "state_5.sqlite"),
  `update threads set rollout_path = '${rollout}', cwd = '${home.project}' where id = '${id}'`,
]);
writeFileSync(join(home.project, "chart.png"), readFileSync(new URL("chart.png", FIXTURE)));

const backend = spawn(HEADLESS, { env: home.env, stdio: ["pipe", "pipe", "inherit"] });
const lines = createInterface(backend.stdout);
let next = 0;
async function call(command: string, args: object): Promise<{ ok?: unknown; error?: unknown }> {
  const asked = next++;
  const answered = new Promise<{ id?: number; ok?: unknown; error?: unknown }>((resolve) => {
    const take = (line: string) => {
      const parsed = JSON.parse(line) as { id?: number };
      if (parsed.id === asked) {
        lines.off("line", take);
        resolve(parsed);
      }
    };
    lines.on("line", take);
  });
  backend.stdin.write(JSON.stringify({ id: asked, command, args }) + "\n");
  return answered;
}

const projects = [{ id: "project", path: home.project }];
const history = () => call("tessary_codex_thread_history", { codexThreadId: id, projects });
try {
  // Warm: the page cache holds the file for both readers alike.
  await history();
  timed(() => execFileSync("wc", ["-l", rollout]));

  const pid = backend.pid!;
  const before = kib("VmRSS", pid);
  writeFileSync(`/proc/${pid}/clear_refs`, "5"); // Starts the peak afresh.
  const start = performance.now();
  const answer = await history();
  const reading = (performance.now() - start) / 1000;
  const peak = kib("VmHWM", pid);
  const counting = timed(() => execFileSync("wc", ["-l", rollout]));
  const events = (answer.ok as { events: unknown[]; truncated: boolean } | undefined) ?? null;
  if (!events) throw new Error(`no history: ${JSON.stringify(answer.error)}`);

  const growth = (peak - before) / 1024;
  console.log(`| Measure | Figure |
|---|---|
| Rollout | ${(bytes / 1024 ** 3).toFixed(2)} GiB, ${execFileSync("wc", ["-l", rollout]).toString().split(" ")[0]} lines |
| History read | ${reading.toFixed(2)} s (${(bytes / 1024 ** 2 / reading).toFixed(0)} MiB/s), ${events.events.length} events, truncated ${events.truncated} |
| wc -l | ${counting.toFixed(2)} s |
| Read ÷ wc -l | ${(reading / counting).toFixed(2)} |
| Resident memory | ${(before / 1024).toFixed(1)} MiB before, peak ${(peak / 1024).toFixed(1)} MiB: +${growth.toFixed(1)} MiB (bound ${MEMORY_BOUND_MIB}) |`);
  process.exitCode = growth < MEMORY_BOUND_MIB ? 0 : 1;
} finally {
  backend.stdin.end();
  await once(backend, "close");
  home.remove();
}
