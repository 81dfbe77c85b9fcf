// Measures the main road as the user meets it at login: Pelmora starts hidden with a stored session,
// and the service must be on quickly; then it sits in the tray and must cost next to nothing.
//
//   node --import tsx bench/main-road.ts [launches]
//
// Prints the time from launch to an active service for each launch, and the processor time that
// the application and all it started take while idle and hidden. Exits with 1 when a figure is
// over its bound.

import { readdirSync, readFileSync } from "node:fs";
import { setTimeout as delay } from "node:timers/promises";
import { StandInService } from "../tools/service/service";
import { DEMO_PHONE, SIGN_IN_CODE } from "../tools/service/state";
import { Desktop, waitFor } from "../tests/support/desktop";
import { Home } from "../tests/support/home";

const LAUNCH_BOUND_MS = 2000;
const IDLE_BOUND_PERCENT = 1;
const SETTLE_MS = 10_000;
const IDLE_SAMPLE_MS = 30_000;
const TICKS_PER_SECOND = 100;

const launches = Number(process.argv[2] ?? 5);
const home = Home.temporary();
const service = await StandInService.start();
const product = service.productSettings();

const isActive = (desktop: Desktop) =>
  desktop.page.evaluate(() => document.body.innerText.includes("运行中 · 运行详情"));

/** The fields of /proc/ID/stat after the command's name, which is in parentheses and may hold blanks. */
function statFields(id: number): string[] | null {
  try {
    return readFileSync(`/proc/${id}/stat`, "utf8").split(") ")[1]!.split(" ");
  } catch {
    return null; // Ended meanwhile.
  }
}

/** The process and all its descendants: the page's processes keep no HOME of ours to find them by. */
function processTree(root: number): number[] {
  const parents = new Map<number, number>();
  for (const name of readdirSync("/proc").filter((entry) => /^\d+$/.test(entry))) {
    const parent = statFields(Number(name))?.[1];
    if (parent) parents.set(Number(name), Number(parent));
  }
  const tree = [root];
  for (let index = 0; index < tree.length; index++) {
    for (const [child, parent] of parents) if (parent === tree[index]) tree.push(child);
  }
  return tree;
}

/** User and system time of the processes, in clock ticks. */
function processorTicks(ids: number[]): number {
  let ticks = 0;
  for (const id of ids) {
    const fields = statFields(id);
    if (fields) ticks += Number(fields[11]) + Number(fields[12]);
  }
  return ticks;
}

let failed = false;
try {
  // Once by hand: the environment check, the sign-in and the first start.
  let desktop = await Desktop.start({ home, product });
  await desktop.click("开始使用");
  await desktop.fill("手机号", DEMO_PHONE);
  await desktop.click("获取验证码");
  await desktop.fill("验证码", SIGN_IN_CODE);
  await desktop.click("继续");
  await waitFor("the first start", () => isActive(desktop));
  await desktop.stop();

  const times: number[] = [];
  for (let launch = 0; launch < launches; launch++) {
    const began = performance.now();
    desktop = await Desktop.start({ home, product, args: ["--autostart"] });
    await waitFor("an active service", () => isActive(desktop));
    times.push(Math.round(performance.now() - began));
    if (launch < launches - 1) await desktop.stop();
  }
  const median = [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)]!;
  console.log(`Launch to an active service, stored session, hidden: ${times.join(", ")} ms`);
  console.log(`  median ${median} ms (bound ${LAUNCH_BOUND_MS} ms; includes attaching the driver)`);
  failed ||= median >= LAUNCH_BOUND_MS;

  await delay(SETTLE_MS);
  const ids = processTree(desktop.process.pid!);
  const before = processorTicks(ids);
  await delay(IDLE_SAMPLE_MS);
  const used = processorTicks(ids) - before;
  const percent = (used / TICKS_PER_SECOND / (IDLE_SAMPLE_MS / 1000)) * 100;
  console.log(
    `Idle and hidden, ${ids.length} processes over ${IDLE_SAMPLE_MS / 1000} s: ` +
      `${used} ticks, ${percent.toFixed(2)}% of a core (bound ${IDLE_BOUND_PERCENT}%; ` +
      `${before} ticks since launch)`,
  );
  failed ||= percent >= IDLE_BOUND_PERCENT;
  await desktop.stop();
} finally {
  await service.stop();
  home.remove();
}
process.exit(failed ? 1 : 0);
