"use strict";

// Runs in each new VS Code window for a short while and opens the Codex CLI that Pelmora asked
// for, in the folder that this window shows.

const vscode = require("vscode");
const fs = require("node:fs");
const path = require("node:path");
const os = require("node:os");
const { drain } = require("./bridge.cjs");

const LISTEN_MS = 120000;
const POLL_MS = 2000;
const PROCESS_ID_MS = 10000;

function isPrivateFolder(folder) {
  const info = fs.lstatSync(folder);
  if (!info.isDirectory() || info.isSymbolicLink()) return false;
  if (process.platform === "win32") return true;
  return info.uid === process.getuid() && (info.mode & 0o077) === 0;
}

function launch(request) {
  const terminal = vscode.window.createTerminal({
    name: "Codex CLI",
    cwd: request.directory,
    shellPath: request.codex,
    shellArgs: [],
    isTransient: true,
  });
  terminal.show(false);
  return new Promise((resolve, reject) => {
    const fail = (error) => {
      clearTimeout(timer);
      terminal.dispose();
      reject(error);
    };
    const timer = setTimeout(() => fail(new Error("terminal_start_failed")), PROCESS_ID_MS);
    terminal.processId.then((id) => {
      if (!id) return fail(new Error("terminal_start_failed"));
      clearTimeout(timer);
      resolve();
    }, fail);
  });
}

function activate(context) {
  const windowStartedAt = Date.now();
  const output = vscode.window.createOutputChannel("Pelmora · Codex CLI");
  context.subscriptions.push(output);
  const log = (error) => output.appendLine(error && error.stack ? error.stack : String(error));

  const queue = path.join(os.homedir(), ".pelmora", "vscode-launch");
  try {
    fs.mkdirSync(queue, { recursive: true, mode: 0o700 });
    if (!isPrivateFolder(queue)) throw new Error("queue folder is not private");
  } catch (error) {
    output.appendLine("无法使用本机启动目录。");
    log(error);
    return;
  }

  let listening = true;
  let busy = false;
  const poll = async () => {
    if (busy || !listening) return;
    busy = true;
    try {
      await drain({
        queue,
        windowStartedAt,
        folders: (vscode.workspace.workspaceFolders ?? [])
          .filter((folder) => folder.uri.scheme === "file")
          .map((folder) => folder.uri.fsPath),
        appRoot: vscode.env.appRoot,
        remote: Boolean(vscode.env.remoteName),
        isTrusted: () => vscode.workspace.isTrusted,
        log,
        launch,
      });
    } catch (error) {
      log(error);
    } finally {
      busy = false;
    }
  };

  // The watcher may lose events, so a timer polls as well. It may also not be had at all, as where
  // the system's watches have all been taken; the timer then does the work alone.
  let watcher = null;
  try {
    watcher = fs.watch(queue, () => void poll());
    watcher.on("error", log);
  } catch (error) {
    log(error);
  }
  const timer = setInterval(() => void poll(), POLL_MS);
  const stop = () => {
    if (!listening) return;
    listening = false;
    if (watcher) watcher.close();
    clearInterval(timer);
  };
  const deadline = setTimeout(stop, LISTEN_MS);
  context.subscriptions.push({
    dispose() {
      clearTimeout(deadline);
      stop();
    },
  });
  context.subscriptions.push(vscode.workspace.onDidChangeWorkspaceFolders(() => void poll()));
  context.subscriptions.push(vscode.workspace.onDidGrantWorkspaceTrust(() => void poll()));
  void poll();
}

module.exports = { activate };
