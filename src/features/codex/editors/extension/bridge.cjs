"use strict";

// Takes launch requests out of the queue folder. Several windows, of one VS Code process or of
// several, may drain the same folder at once: creating the claim folder is the gate that lets
// exactly one of them take a request.

const fs = require("node:fs");
const fsp = fs.promises;
const path = require("node:path");

const REQUEST_NAME = /^[0-9a-f-]{36}\.request\.json$/;
const MAX_LIFETIME_MS = 120000;
const MAX_FUTURE_MS = 5000;
const MAX_REQUEST_BYTES = 16384;
const REPORTED_CODES = new Set([
  "workspace_untrusted",
  "workspace_mismatch",
  "expired_request",
  "codex_missing",
]);
const isWindows = process.platform === "win32";

async function canonical(file) {
  const real = await fsp.realpath(file);
  return isWindows ? real.toLowerCase() : real;
}

function validate(request, name, now) {
  if (
    !request ||
    typeof request !== "object" ||
    request.version !== 1 ||
    typeof request.id !== "string" ||
    `${request.id}.request.json` !== name ||
    !REQUEST_NAME.test(name)
  ) {
    throw new Error("invalid_request");
  }
  const { createdAt, expiresAt } = request;
  if (
    !Number.isSafeInteger(expiresAt) ||
    !Number.isSafeInteger(createdAt) ||
    expiresAt <= now ||
    createdAt > now + MAX_FUTURE_MS ||
    expiresAt - createdAt > MAX_LIFETIME_MS ||
    expiresAt <= createdAt
  ) {
    throw new Error("expired_request");
  }
  for (const key of ["directory", "codex", "appRoot"]) {
    const value = request[key];
    if (typeof value !== "string" || !path.isAbsolute(value) || value.includes("\0")) {
      throw new Error("invalid_request");
    }
  }
  return request;
}

const isPlainRequest = (info) => info.isFile() && info.size <= MAX_REQUEST_BYTES;

// Looks at the name itself before opening it, since opening a pipe would wait for a writer that
// never comes and hold up every later poll. Opens without following a link and without waiting,
// and checks the file that was opened too, in case the name was replaced in between.
async function readRequest(file, name) {
  if (!isPlainRequest(await fsp.lstat(file))) throw new Error("invalid_request");
  const noFollow = fs.constants.O_NOFOLLOW ?? 0;
  const noWait = fs.constants.O_NONBLOCK ?? 0;
  let handle;
  try {
    handle = await fsp.open(file, fs.constants.O_RDONLY | noFollow | noWait);
  } catch (error) {
    if (error.code === "ELOOP") throw new Error("invalid_request");
    throw error;
  }
  try {
    const info = await handle.stat();
    if (!isPlainRequest(info)) throw new Error("invalid_request");
    if (!isWindows && (info.uid !== process.getuid() || (info.mode & 0o077) !== 0)) {
      throw new Error("invalid_permissions");
    }
    let request;
    try {
      request = JSON.parse(await handle.readFile("utf8"));
    } catch {
      throw new Error("invalid_request");
    }
    return validate(request, name, Date.now());
  } finally {
    await handle.close();
  }
}

async function writeResult(queue, id, outcome) {
  const target = path.join(queue, `${id}.result.json`);
  const temporary = `${target}.${process.pid}.tmp`;
  await fsp.writeFile(temporary, JSON.stringify({ version: 1, id, ...outcome }), {
    mode: 0o600,
    flag: "wx",
  });
  await fsp.rename(temporary, target);
}

async function drain({ queue, windowStartedAt, folders, appRoot, remote, isTrusted, log, launch }) {
  if (remote || folders.length === 0) return;
  const roots = [];
  for (const folder of folders) {
    try {
      roots.push(await canonical(folder));
    } catch (error) {
      log(error);
    }
  }
  const editor = await canonical(appRoot);
  const belongsHere = async (request) =>
    (await canonical(request.appRoot)) === editor &&
    roots.includes(await canonical(request.directory));

  for (const name of await fsp.readdir(queue)) {
    if (!REQUEST_NAME.test(name)) continue;
    const file = path.join(queue, name);
    let request;
    try {
      request = await readRequest(file, name);
      // A window that was open before the request was written leaves it to the new one.
      if (!Number.isSafeInteger(windowStartedAt) || request.createdAt > windowStartedAt) continue;
      if (!(await belongsHere(request))) continue;
    } catch (error) {
      if (error.message === "expired_request") {
        await fsp.unlink(file).catch(log);
      } else {
        log(error);
      }
      continue;
    }

    const claim = path.join(queue, `${request.id}.running`);
    try {
      await fsp.mkdir(claim, { mode: 0o700 });
    } catch (error) {
      if (error.code !== "EEXIST") log(error);
      continue;
    }
    try {
      const moved = path.join(claim, "request.json");
      try {
        await fsp.rename(file, moved);
      } catch (error) {
        // Another window finished with it before this one claimed it.
        if (error.code !== "ENOENT") log(error);
        continue;
      }
      let outcome;
      try {
        const claimed = await readRequest(moved, name);
        if (!(await belongsHere(claimed))) throw new Error("workspace_mismatch");
        if (!isTrusted()) throw new Error("workspace_untrusted");
        if (!(await fsp.stat(claimed.codex)).isFile()) throw new Error("codex_missing");
        validate(claimed, name, Date.now());
        await launch(claimed);
        outcome = { status: "started" };
      } catch (error) {
        log(error);
        const code = REPORTED_CODES.has(error.message) ? error.message : "terminal_start_failed";
        outcome = { status: "failed", code };
      }
      await writeResult(queue, request.id, outcome);
    } finally {
      await fsp.rm(claim, { recursive: true, force: true }).catch(log);
    }
  }
}

module.exports = { canonical, validate, drain };
