// The bridge extension's activation, run under Node as VS Code would run it in a new window: a
// stand-in for the editor's API records the terminals that it is asked for.

import { execFile, execFileSync } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  realpathSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { afterEach, beforeEach, expect, test } from "vitest";
import { Home } from "../support/home";

const EXTENSION = resolve(__dirname, "../../src/features/codex/editors/extension");

// The part of VS Code's API that the extension uses. The terminal reports `PROCESS_ID` as its
// process id; what the window was asked for is written to `calls.json` when it closes.
const VSCODE_STUB = String.raw`
const fs = require("node:fs");
const path = require("node:path");
const calls = { terminals: [], shown: [], disposed: 0, output: [] };
const disposable = { dispose() {} };
const folder = process.env.WINDOW_FOLDER;
module.exports = {
  window: {
    createOutputChannel: () => ({ appendLine: (line) => calls.output.push(line), dispose() {} }),
    createTerminal(options) {
      calls.terminals.push(options);
      const id = JSON.parse(process.env.PROCESS_ID);
      return {
        processId: Promise.resolve(id),
        show: (preserveFocus) => calls.shown.push(preserveFocus),
        dispose: () => calls.disposed++,
      };
    },
  },
  workspace: {
    workspaceFolders: [{ uri: { scheme: "file", fsPath: folder } }],
    isTrusted: true,
    onDidChangeWorkspaceFolders: () => disposable,
    onDidGrantWorkspaceTrust: () => disposable,
  },
  env: { appRoot: process.env.APP_ROOT, remoteName: undefined },
};
process.on("exit", () => fs.writeFileSync(path.join(process.cwd(), "calls.json"), JSON.stringify(calls)));
`;

// Activates the extension, waits until the queue holds a result or `WAIT_MS` passed, and closes
// the window.
const WINDOW = String.raw`
const fs = require("node:fs");
const path = require("node:path");
if (process.env.NO_WATCHES) {
  fs.watch = () => {
    throw Object.assign(new Error("ENOSPC: System limit for number of file watchers reached"), {
      code: "ENOSPC",
    });
  };
}
const { activate } = require("./extension.cjs");
const context = { subscriptions: [] };
activate(context);
const queue = path.join(process.env.HOME, ".pelmora", "vscode-launch");
const started = Date.now();
const timer = setInterval(() => {
  const done = fs.existsSync(queue) && fs.readdirSync(queue).some((name) => name.endsWith(".result.json"));
  if (done || Date.now() - started > Number(process.env.WAIT_MS)) {
    clearInterval(timer);
    for (const subscription of context.subscriptions) subscription.dispose();
  }
}, 50);
`;

interface Calls {
  terminals: Record<string, unknown>[];
  shown: boolean[];
  disposed: number;
  output: string[];
}

let home: Home;
let window: string;
let appRoot: string;
let codex: string;
let queue: string;

beforeEach(() => {
  home = Home.temporary();
  window = join(home.path, "window");
  mkdirSync(join(window, "node_modules/vscode"), { recursive: true });
  for (const file of ["extension.cjs", "bridge.cjs"]) {
    copyFileSync(join(EXTENSION, file), join(window, file));
  }
  writeFileSync(join(window, "node_modules/vscode/index.js"), VSCODE_STUB);
  writeFileSync(join(window, "window.js"), WINDOW);
  appRoot = join(home.path, "code/resources/app");
  mkdirSync(appRoot, { recursive: true });
  codex = join(home.path, "bin/codex");
  mkdirSync(join(home.path, "bin"));
  writeFileSync(codex, "#!/bin/sh\n", { mode: 0o755 });
  queue = join(home.path, ".pelmora/vscode-launch");
});

afterEach(() => home.remove());

/** A request as the desktop writes it, made a second before the window starts. */
function queueRequest(id: string): void {
  mkdirSync(queue, { recursive: true, mode: 0o700 });
  const createdAt = Date.now() - 1000;
  const request = {
    appRoot: realpathSync(appRoot),
    codex: realpathSync(codex),
    createdAt,
    directory: realpathSync(home.project),
    expiresAt: createdAt + 60000,
    id,
    version: 1,
  };
  writeFileSync(join(queue, `${id}.request.json`), JSON.stringify(request), { mode: 0o600 });
}

async function openWindow(processId: unknown, waitMs = 5000, more: object = {}): Promise<Calls> {
  await promisify(execFile)(process.execPath, [join(window, "window.js")], {
    cwd: window,
    timeout: 20000,
    env: {
      ...home.env,
      WINDOW_FOLDER: home.project,
      APP_ROOT: appRoot,
      PROCESS_ID: JSON.stringify(processId ?? null),
      WAIT_MS: String(waitMs),
      ...more,
    },
  });
  return JSON.parse(readFileSync(join(window, "calls.json"), "utf8")) as Calls;
}

const resultOf = (id: string): unknown =>
  JSON.parse(readFileSync(join(queue, `${id}.result.json`), "utf8"));

const ID = "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab";

test("a new window opens Codex as the terminal's own program in the requested folder", async () => {
  queueRequest(ID);
  const calls = await openWindow(4242);
  expect(calls.terminals).toEqual([
    {
      name: "Codex CLI",
      cwd: realpathSync(home.project),
      shellPath: realpathSync(codex),
      shellArgs: [],
      isTransient: true,
    },
  ]);
  expect(calls.shown).toEqual([false]);
  expect(calls.disposed).toBe(0);
  expect(resultOf(ID)).toEqual({ version: 1, id: ID, status: "started" });
  expect(readdirSync(queue).sort()).toEqual([`${ID}.result.json`]);
});

test("a terminal that reports no process is closed and reported as not started", async () => {
  queueRequest(ID);
  const calls = await openWindow(null);
  expect(calls.terminals).toHaveLength(1);
  expect(calls.disposed).toBe(1);
  expect(resultOf(ID)).toEqual({
    version: 1,
    id: ID,
    status: "failed",
    code: "terminal_start_failed",
  });
});

test("a queue that others may read is not used", async () => {
  queueRequest(ID);
  chmodSync(queue, 0o755);
  const calls = await openWindow(4242, 500);
  expect(calls.output[0]).toBe("无法使用本机启动目录。");
  expect(calls.terminals).toEqual([]);
  expect(readdirSync(queue)).toEqual([`${ID}.request.json`]);
});

test.each([
  ["a pipe", (file: string) => execFileSync("mkfifo", ["-m", "600", file])],
  ["a link", (file: string) => symlinkSync(join(queue, `${ID}.request.json`), file)],
])("%s named as a request is passed over and holds nothing up", async (_, make) => {
  const other = "00000000-0000-4000-8000-000000000000";
  queueRequest(ID);
  make(join(queue, `${other}.request.json`));
  await openWindow(4242);
  expect(resultOf(ID)).toEqual({ version: 1, id: ID, status: "started" });
  expect(readdirSync(queue).sort()).toEqual([`${other}.request.json`, `${ID}.result.json`]);
});

test("without a file watcher the window still takes its request", async () => {
  queueRequest(ID);
  const calls = await openWindow(4242, 5000, { NO_WATCHES: "1" });
  expect(calls.output.join("\n")).toContain("ENOSPC");
  expect(resultOf(ID)).toEqual({ version: 1, id: ID, status: "started" });
});
