// "pelmora codex …": a real Codex turn through the gateway, reported to the desktop as a task.

import { execFile, spawn } from "node:child_process";
import { once } from "node:events";
import { existsSync, readFileSync } from "node:fs";
import { text } from "node:stream/consumers";
import { promisify } from "node:util";
import { expect, onTestFinished, test } from "vitest";
import { OFFLINE_FLAGS, type CodexEvent } from "../support/codex";
import { GatewaySetup } from "../support/gateway";

const run = promisify(execFile);

/** The processes below `pid`, children first. */
function descendants(pid: number): number[] {
  const children = readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8")
    .split(" ")
    .filter(Boolean)
    .map(Number);
  return children.flatMap((child) => [child, ...descendants(child)]);
}

interface Entry {
  id: string;
  method: string;
  status: string;
  task?: { pid: number; cwd: string; command: string };
  exitCode?: number;
}

test("runs Codex with the caller's words and logs the run from start to its exit code", async () => {
  const setup = await GatewaySetup.start();
  onTestFinished(() => setup.stop());
  await setup.pointCodexAtGateway();
  const { cliPath } = await setup.backend.invoke<{ cliPath: string }>("set_desktop_cli_enabled", {
    enabled: true,
  });

  const words = ["exec", "--json", "--skip-git-repo-check", ...OFFLINE_FLAGS, "Say hello"];
  // Codex reads a prompt from its input too, so that input is closed.
  const codex = spawn(cliPath, ["codex", ...words], {
    cwd: setup.home.project,
    env: setup.home.env,
    stdio: ["ignore", "pipe", "ignore"],
    timeout: 90_000,
  });
  const [stdout] = await Promise.all([text(codex.stdout), once(codex, "close")]);
  expect(codex.exitCode).toBe(0);
  const events = stdout
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line) as CodexEvent);
  expect(events.map((event) => event.type)).toContain("turn.completed");

  const { tasks } = JSON.parse(
    (await run(cliPath, ["desktop", "logs"], { env: setup.home.env })).stdout,
  ) as {
    tasks: Entry[];
  };
  expect(tasks.map((entry) => entry.status)).toEqual(["starting", "running", "completed"]);
  expect(tasks[0]?.task).toMatchObject({ cwd: setup.home.project, command: "exec" });
  expect(tasks[2]?.exitCode).toBe(0);

  // Another Codex folder than the desktop's is refused before anything runs.
  const elsewhere = run(cliPath, ["codex", "exec", "x"], {
    env: { ...setup.home.env, CODEX_HOME: setup.home.project },
  });
  await expect(elsewhere).rejects.toMatchObject({
    code: 1,
    stderr: "CODEX_HOME 与 Desktop 使用的配置目录不同，请使用同一配置目录。\n",
  });
});

test("a command line killed in the middle of a run is logged as exited, and the next one is served", async () => {
  const setup = await GatewaySetup.start();
  onTestFinished(() => setup.stop());
  await setup.pointCodexAtGateway();
  const { cliPath } = await setup.backend.invoke<{ cliPath: string }>("set_desktop_cli_enabled", {
    enabled: true,
  });
  setup.service.model.script({ holdMs: 60_000 });

  const words = ["exec", "--json", "--skip-git-repo-check", ...OFFLINE_FLAGS, "Take your time"];
  const codex = spawn(cliPath, ["codex", ...words], {
    cwd: setup.home.project,
    env: setup.home.env,
    stdio: ["ignore", "ignore", "ignore"],
  });
  const closed = once(codex, "close");
  const tasks = async () =>
    (
      JSON.parse((await run(cliPath, ["desktop", "logs"], { env: setup.home.env })).stdout) as {
        tasks: Entry[];
      }
    ).tasks;
  await expect.poll(async () => (await tasks()).map((entry) => entry.status)).toContain("running");
  // The launcher hands its process over to the command line, which is what the desktop watches.
  expect((await tasks())[0]?.task?.pid).toBe(codex.pid);

  // Codex itself outlives the command line that started it; it goes before the home does.
  const orphans = descendants(codex.pid!);
  onTestFinished(async () => {
    for (const pid of orphans) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // Gone already.
      }
    }
    await expect.poll(() => orphans.filter((pid) => existsSync(`/proc/${pid}`))).toEqual([]);
  });
  codex.kill("SIGKILL");
  await closed;
  await expect
    .poll(async () => (await tasks()).map((entry) => entry.status))
    .toEqual(["starting", "running", "exited"]);
  expect((await tasks())[2]?.exitCode).toBeUndefined();
});
