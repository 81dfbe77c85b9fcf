// The back end without windows, fed lines as a script or a person would type them.

import { execFileSync, spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { once } from "node:events";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  rmSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createServer, type AddressInfo } from "node:net";
import { createInterface } from "node:readline";
import { expect, onTestFinished, test } from "vitest";
import { HEADLESS, Headless } from "../support/headless";
import { Home } from "../support/home";

test("answers an unknown command and a malformed line, and goes on answering", async () => {
  const home = Home.temporary();
  onTestFinished(() => home.remove());
  const child = spawn(HEADLESS, { env: home.env });
  const lines: unknown[] = [];
  createInterface(child.stdout).on("line", (text) => lines.push(JSON.parse(text)));
  const closed = once(child, "close");

  child.stdin.end(
    [
      `{"id":1,"command":"no_such_command","args":{}}`,
      `{"id":2,"command":`,
      `plain words`,
      `{"id":3}`,
      ``,
      `{"id":4,"command":"network_route_snapshot"}`,
      `{"id":"five","command":"set_network_proxy_mode","args":{"mode":"nowhere"}}`,
      `{"id":6,"command":"set_network_proxy_mode","args":{"mode":"direct"}}`,
    ].join("\n") + "\n",
  );
  const [code] = await closed;

  const answers = lines.filter((line) => !(line as { event?: string }).event);
  expect(answers).toEqual(
    expect.arrayContaining([
      { id: 1, error: "Command no_such_command not found" },
      { id: null, error: "invalid request: EOF while parsing a value at line 1 column 18" },
      { id: null, error: "invalid request: expected value at line 1 column 1" },
      { id: 3, error: "invalid request: missing field `command` at line 1 column 8" },
      { id: 4, ok: expect.objectContaining({ revision: 0 }) },
      {
        id: "five",
        error:
          "invalid args `mode` for command `set_network_proxy_mode`: " +
          "unknown variant `nowhere`, expected `direct` or `system`",
      },
      { id: 6, ok: { mode: "direct" } },
    ]),
  );
  expect(answers).toHaveLength(7);
  expect(lines).toContainEqual({ event: "network-proxy-changed", payload: { mode: "direct" } });
  expect(code).toBe(0);
});

test.each(["SIGTERM", "SIGINT", "SIGHUP"] as const)(
  "%s ends it in order, as the end of its input does",
  async (signal) => {
    const home = Home.temporary();
    onTestFinished(() => home.remove());
    const headless = new Headless(home.env);
    await headless.invoke("network_route_snapshot");
    expect(await headless.signal(signal)).toBe(0);
  },
);

test("a termination request stops the calls under way rather than waiting for them", async () => {
  const home = Home.temporary();
  onTestFinished(() => home.remove());
  // A server that takes the connection and never answers holds the download until its time runs
  // out, a minute from now.
  const silent = createServer(() => {});
  const connected = once(silent, "connection");
  silent.listen(0, "127.0.0.1");
  await once(silent, "listening");
  onTestFinished(() => void silent.close());
  const { port } = silent.address() as AddressInfo;
  const headless = new Headless(home.env);
  const download = headless
    .invoke("download_invoice_pdf", {
      url: `https://127.0.0.1:${port}/invoice.pdf`,
      destination: join(home.path, "invoice.pdf"),
    })
    .then(
      () => "saved",
      (error: unknown) => String(error),
    );
  await connected;
  const asked = Date.now();
  expect(await headless.signal("SIGTERM")).toBe(0);
  expect(Date.now() - asked).toBeLessThan(20_000);
  // The call is still answered, as a failure, before the back end ends.
  expect(await download).toMatch(/^下载发票失败/);
});

test("removes at start what killed writers left, and nothing that a running process may finish", async () => {
  const home = Home.temporary();
  onTestFinished(() => home.remove());
  const data = join(home.path, ".local/share/com.quillmarsh.desktop.dev");
  const leftover = (folder: string, name: string, pid: number) =>
    join(folder, `.${name}.pelmora-tmp-${pid}-1766966400000000000-3`);
  const ended = 0x7fff_fff0;
  const hub = join(home.path, ".agents/.pelmora-skill-hub");
  const temp = join(home.path, "tmp");
  const abandoned = [
    leftover(data, "custom-relay.json", ended),
    leftover(join(data, "chat-transfer"), "registry.json", ended),
    leftover(home.codexHome, "auth.json", ended),
    leftover(join(home.codexHome, ".pelmora-snapshot"), "state.json", ended),
    leftover(join(home.codexHome, "prompts"), "ask-team.md", ended),
    join(home.codexHome, ".pelmora.lock.recovery"),
    leftover(join(hub, "installs"), "demo.json", ended),
    leftover(join(hub, "backups"), "demo-1.json", ended),
    join(hub, "staging", `${ended}-${"a".repeat(32)}-demo`, "SKILL.md"),
    leftover(join(home.path, ".agents/skills/pelmora-dev"), "SKILL.md", ended),
    join(data, ".tmpq7x2k9"),
    join(temp, `pelmora-chat-receive-${ended}-${randomUUID()}`, "package.pmchat"),
    join(temp, `pelmora-chat-export-${ended}-${randomUUID()}`, "payload", "manifest.json"),
    join(home.path, ".config", `.internet-settings.reg.tmp-${ended}`),
  ];
  // Written before a restart of the system by processes whose ids a running one has been given.
  const later = spawn("sleep", ["600"]);
  onTestFinished(() => void later.kill());
  const beforeRestart = [
    leftover(home.codexHome, "config.toml", later.pid!),
    join(home.path, ".config", `.internet-settings.reg.tmp-${later.pid}`),
  ];
  // A running writer's own, as new as its writes.
  const beingWritten = [
    leftover(data, "settings.json", process.pid),
    leftover(join(data, "chat-transfer"), "registry.json", process.pid),
    leftover(join(hub, "installs"), "other.json", process.pid),
    join(home.path, ".config", `.internet-settings.reg.tmp-${process.pid}`),
  ];
  const kept = [
    join(data, "custom-relay.json"),
    leftover(join(home.codexHome, "sessions"), "rollout.jsonl", ended),
    join(hub, "staging", `${process.pid}-${"a".repeat(32)}-other`, "SKILL.md"),
    join(temp, `pelmora-chat-import-${process.pid}-${randomUUID()}`, "sessions"),
  ];
  const anHourAgo = new Date(Date.now() - 3_600_000);
  for (const path of [...abandoned, ...kept, ...beforeRestart, ...beingWritten]) {
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, "{");
    if (!beingWritten.includes(path)) utimesSync(path, anHourAgo, anHourAgo);
  }
  abandoned.push(...beforeRestart);
  kept.push(...beingWritten);
  // A save under way: its name says nothing of its writer, but it is only just made.
  const saving = join(data, ".tmpa1b2c3");
  writeFileSync(saving, "{");
  kept.push(saving);

  const backend = new Headless({ ...home.env, TMPDIR: temp });
  onTestFinished(() => backend.kill());
  await backend.invoke("network_route_snapshot");
  expect(abandoned.filter((path) => existsSync(path))).toEqual([]);
  expect(kept.filter((path) => !existsSync(path))).toEqual([]);
});

test("a damaged account store is told before the start record, once, and the start goes on", async () => {
  const home = Home.temporary();
  onTestFinished(() => home.remove());
  const data = join(home.path, ".local/share/com.quillmarsh.desktop.dev");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "provider-oauth.json"), "{damaged", { mode: 0o600 });

  const backend = new Headless(home.env);
  onTestFinished(() => backend.kill());
  expect(await backend.invoke("notification_authorization")).toBe("unknown");
  const unavailable = "provider oauth credential store unavailable";
  const started = "[notify] 初始化: bundle=com.quillmarsh.desktop.dev, authorization=Unknown";
  // Standard error is read apart from the answers, so it may come after them.
  await expect.poll(() => backend.log.split("\n")).toEqual(expect.arrayContaining([started]));
  const said = backend.log.split("\n");
  expect(said.filter((line) => line === unavailable || line === started)).toEqual([
    unavailable,
    started,
  ]);
});

/** `scripts/run --headless` with a home and a run folder of its own, and what it prints. */
const compilerCache = execFileSync("ccache", ["-k", "cache_dir"], { encoding: "utf8" }).trim();

function runHeadless(home: Home) {
  const run = mkdtempSync(join(tmpdir(), "pelmora-run-"));
  onTestFinished(() => rmSync(run, { recursive: true, force: true }));
  const script = fileURLToPath(new URL("../../scripts/run", import.meta.url));
  const child = spawn(script, ["--headless"], {
    env: {
      ...process.env,
      HOME: home.path,
      XDG_CONFIG_HOME: join(home.path, "config"),
      XDG_DATA_HOME: join(home.path, "data"),
      XDG_CACHE_HOME: join(home.path, "cache"),
      // A build that the script makes keeps to the compiler cache of the one who runs the tests.
      CCACHE_DIR: compilerCache,
      PELMORA_RUN_FOLDER: run,
    },
  });
  const lines: string[] = [];
  createInterface(child.stdout).on("line", (text) => lines.push(text));
  return { run, child, lines, closed: once(child, "close") };
}

test("scripts/run --headless runs in the run's own profile and leaves the user's home alone", async () => {
  const home = Home.temporary();
  onTestFinished(() => home.remove());
  const { run, child, lines, closed } = runHeadless(home);
  child.stdin.end(`{"id":1,"command":"read_codex_config_snapshot","args":{}}\n`);
  const [code] = await closed;

  expect(code).toBe(0);
  expect(lines.join("\n")).toContain("The stand-in service is ready at http://127.0.0.1:");
  const answer = lines.filter((line) => line.startsWith("{")).map((line) => JSON.parse(line));
  expect(answer).toContainEqual({
    id: 1,
    ok: expect.objectContaining({ codexHome: join(run, "profile", ".codex") }),
  });
  expect(readdirSync(home.path).sort()).toEqual([".codex", "project"]);
  expect(readdirSync(home.codexHome)).toEqual([]);
}, 120_000);

test("a request to end scripts/run --headless reaches the back end, which ends in order", async () => {
  const home = Home.temporary();
  onTestFinished(() => home.remove());
  const { child, lines, closed } = runHeadless(home);
  child.stdin.write(`{"id":1,"command":"codex_proxy_status","args":{}}\n`);
  await expect
    .poll(() => lines.some((line) => line.startsWith(`{"id":1,`)), { timeout: 100_000 })
    .toBe(true);

  child.kill("SIGTERM");
  // A back end left behind would end here, so that the script's own outcome is what is seen.
  child.stdin.end();
  expect(await closed).toEqual([0, null]);
}, 120_000);
