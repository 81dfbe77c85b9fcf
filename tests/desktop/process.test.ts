import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, onTestFinished, test, vi } from "vitest";
import { Desktop, waitFor } from "../support/desktop";
import { BLANK_PAGE } from "./blank-page";

// These run offscreen and without a bus: a desktop with no tray host.
let desktop: Desktop;
beforeEach(async () => {
  desktop = await Desktop.start({ env: BLANK_PAGE });
});
afterEach(() => desktop.dispose());

test("a crash does not lock the next launch out", async () => {
  await desktop.kill();
  await desktop.restart();
  expect(await desktop.launchSecond()).toBe(0);
});

test("without a tray host, a second launch shows an autostarted window", async () => {
  const hidden = await Desktop.start({ env: BLANK_PAGE, args: ["--autostart"] });
  onTestFinished(() => hidden.dispose());
  const visibility = () => hidden.page.evaluate(() => document.visibilityState);
  expect(await visibility()).toBe("hidden");

  expect(await hidden.launchSecond()).toBe(0);
  await expect.poll(visibility).toBe("visible");
});

test("the page chooses the exit status", async () => {
  desktop.invoke("plugin:process|exit", { code: 7 }).catch(() => {});
  expect(await desktop.exited()).toBe(7);
});

test("a quit does not wait for a Codex doctor that hangs, and ends it", async () => {
  const child = join(desktop.home.path, "doctor-child");
  const doctor = `#!/bin/sh\nsleep 300 &\necho $! > '${child}'\necho '{}'\nwait\n`;
  writeFileSync(join(desktop.home.path, "bin", "codex"), doctor, { mode: 0o755 });
  desktop.invoke("codex_doctor_summary").catch(() => {});
  await waitFor(
    "the doctor",
    () => existsSync(child) && readFileSync(child, "utf8").endsWith("\n"),
  );

  const quit = Date.now();
  desktop.invoke("plugin:process|exit").catch(() => {});
  expect(await desktop.exited()).toBe(0);
  // The doctor's own time limit is 20 seconds.
  expect(Date.now() - quit).toBeLessThan(10_000);
  await expect.poll(() => desktop.processIds()).toEqual([]);
});

test.each([
  ["SIGTERM", ["SIGTERM"]],
  ["SIGINT", ["SIGINT"]],
  ["SIGHUP", ["SIGHUP"]],
  ["a second SIGTERM during the exit", ["SIGTERM", "SIGTERM"]],
] as const)("%s ends the application in order", async (_, signals) => {
  for (const signal of signals) desktop.process.kill(signal);
  expect(await desktop.exited()).toBe(0);
  await expect.poll(() => desktop.processIds()).toEqual([]);
});

test("a restart hands over to a new process", async () => {
  await desktop.invoke("plugin:autostart|enable");
  desktop.invoke("plugin:process|restart").catch(() => {});
  expect(await desktop.exited()).toBe(0);

  await desktop.attach();
  expect(await desktop.invoke("plugin:autostart|is_enabled")).toBe(true);
  desktop.invoke("plugin:process|exit").catch(() => {});
  await expect.poll(() => desktop.processIds()).toEqual([]);
});

test("a page that crashed is loaded again", async () => {
  const devtools = await desktop.page.createCDPSession();
  devtools.send("Page.crash").catch(() => {});
  await waitFor("the crash", () => desktop.log.includes("loading it again"));

  await vi.waitFor(() => desktop.attach(), { timeout: 60_000, interval: 500 });
  expect(await desktop.invoke("plugin:window|title")).toBe("Pelmora");
});
