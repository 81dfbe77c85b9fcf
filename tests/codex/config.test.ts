// Whole processes against Codex's files: killed at every step, and racing each other.

import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import {
  cpSync,
  existsSync,
  readdirSync,
  readFileSync,
  rmSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { text } from "node:stream/consumers";
import { afterEach, beforeEach, expect, test } from "vitest";
import { CODEX, OFFLINE_FLAGS } from "../support/codex";
import { HEADLESS } from "../support/headless";
import { Home } from "../support/home";
import { killAtEachStep, killedAt } from "../support/kills";

/** Every change that a reader of the home can see is made by one of these. */
const SYSTEM_CALLS = ["mkdir", "rename", "unlink", "unlinkat", "rmdir"];

const AUTH = { OPENAI_API_KEY: "sk-mine", auth_mode: "apikey" };
const CONFIG = `# My setup
model = "mine"

[model_providers.custom] # mine
name = "Mine"

[mcp_servers.notes]
command = "notes"
`;

const clear = { command: "clear_relay_config" };

function apply(apiKey: string) {
  const relay = { baseUrl: "https://relay.test/v1", providerId: "p", providerName: "Pelmora" };
  return { command: "apply_relay_config", args: { config: { ...relay, apiKey, model: apiKey } } };
}

let home: Home;
const file = (name: string) => join(home.codexHome, name);
const read = (name: string) => readFileSync(file(name), "utf8");

beforeEach(() => {
  home = Home.temporary();
  writeFileSync(file("config.toml"), CONFIG);
  writeFileSync(file("auth.json"), JSON.stringify(AUTH));
});
afterEach(() => home.remove());

/** Runs one command in a process of its own, and answers what that printed. */
async function run(request: object, wrapper: string[] = [], env = home.env): Promise<string> {
  const [program = "", ...args] = [...wrapper, HEADLESS];
  const child = spawn(program, args, { env, stdio: ["pipe", "pipe", "ignore"] });
  child.stdin.on("error", () => undefined); // It may be killed before it reads.
  child.stdin.end(JSON.stringify({ id: 1, ...request }) + "\n");
  const [output] = await Promise.all([text(child.stdout), once(child, "close")]);
  return output;
}

async function succeed(request: object): Promise<void> {
  expect(await run(request)).toContain('"id":1,"ok"');
}

/** Remembers the Codex home, and answers how to return to that state. */
function checkpoint(name: string): () => void {
  const copy = join(home.path, name);
  const replace = (from: string, to: string) => {
    rmSync(to, { recursive: true, force: true });
    cpSync(from, to, { recursive: true });
  };
  replace(home.codexHome, copy);
  return () => replace(copy, home.codexHome);
}

/**
 * Spares the next process the wait for a lock that a kill left: a few seconds where it names its
 * owner, and a minute where the kill came before the owner file.
 */
function ageLock(): void {
  const earlier = new Date(Date.now() - 120_000);
  if (existsSync(file(".pelmora.lock"))) utimesSync(file(".pelmora.lock"), earlier, earlier);
}

function expectOriginals(step: string): void {
  expect(read("config.toml"), step).toBe(CONFIG);
  expect(JSON.parse(read("auth.json")), step).toEqual(AUTH);
}

async function expectRecovery(step: string): Promise<void> {
  const backToKilled = checkpoint("killed");
  const codex = spawnSync(CODEX, [...OFFLINE_FLAGS, "login", "status"], { env: home.env });
  expect(codex.status, `${step}: ${String(codex.stderr)}`).toBe(0);

  for (const next of [[clear], [apply("key-3"), clear]]) {
    backToKilled();
    ageLock();
    for (const request of next) await succeed(request);
    expectOriginals(step);
  }
}

test.each([
  { name: "a first apply", before: [], killed: apply("key-1"), replaces: 5 },
  { name: "a second apply", before: [apply("key-1")], killed: apply("key-2"), replaces: 5 },
  { name: "clear", before: [apply("key-1")], killed: clear, replaces: 4 },
])("a kill at any step of $name loses nothing", async ({ before, killed, replaces }) => {
  for (const request of before) await succeed(request);
  const backToStart = checkpoint("start");

  for (const call of SYSTEM_CALLS) {
    const attempt = async (wrapper: string[]) => {
      backToStart();
      const output = await run(killed, wrapper);
      if (output.includes('"id":1,"ok"')) return true;
      expect(output, "an answer other than success").toBe("");
      return false;
    };
    const kills = await killAtEachStep(call, attempt, expectRecovery);
    if (call === "rename") expect(kills).toBeGreaterThanOrEqual(replaces);
  }
});

test("the next apply gets past the lock of a killed one by itself", async () => {
  await run(apply("key-1"), killedAt("rename", 4));
  expect(existsSync(file(".pelmora.lock"))).toBe(true);
  await succeed(apply("key-2"));
});

test("processes that apply at once leave matching files and the first originals", async () => {
  await Promise.all(["key-1", "key-2", "key-3"].map((key) => succeed(apply(key))));

  const { OPENAI_API_KEY: winner } = JSON.parse(read("auth.json")) as typeof AUTH;
  expect(read("config.toml")).toContain(`experimental_bearer_token = "${winner}"`);
  await succeed(clear);
  expectOriginals("after the race");
});

/** The native executable that Codex's npm launcher stands for. */
function codexExecutable(): string {
  const vendor = fileURLToPath(
    new URL(`../../node_modules/@openai/codex-linux-${process.arch}/vendor`, import.meta.url),
  );
  const [platform = ""] = readdirSync(vendor);
  return join(vendor, platform, "bin", "codex");
}

test("a kill while a catalog that Codex did not take is taken back leaves files Codex loads", async () => {
  const withCodex = { ...home.env, PATH: `${dirname(CODEX)}:${home.env.PATH}` };
  const catalog = file(".pelmora-model-catalog.json");
  const request = {
    command: "apply_codex_model_catalog",
    args: { specs: [{ relayKey: "relay", relayLabel: "Relay", customModels: ["gpt-5.5"] }] },
  };
  // Codex cannot be started to list the models, so the catalog is taken back, file by file.
  const strace = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", codexExecutable()];
  for (const path of [catalog, file(".pelmora-model-catalog.meta.json")]) strace.push("-P", path);
  strace.push("-e", "trace=execve,unlink,unlinkat", "-e", "inject=execve:error=EACCES");

  for (let kills = 1; ; ++kills) {
    writeFileSync(file("config.toml"), CONFIG);
    ageLock();
    const kill = `inject=unlink,unlinkat:signal=KILL:when=${kills}`;
    const output = await run(request, [...strace, "-e", kill], withCodex);
    if (output.includes('"id":1,"error"')) {
      expect(kills, "the kills that came before the answer").toBeGreaterThan(2);
      break;
    }
    expect(output, "an answer before the kill").toBe("");
    const codex = spawnSync(CODEX, [...OFFLINE_FLAGS, "login", "status"], { env: home.env });
    expect(codex.status, `kill ${kills}: ${String(codex.stderr)}`).toBe(0);

    ageLock();
    await succeed({ command: "clear_codex_model_catalog" });
    expect(read("config.toml")).toBe(CONFIG);
    expect(existsSync(catalog)).toBe(false);
  }
});

test("a catalog that is applied while another process clears ours stays with its pointer", async () => {
  const env = { ...home.env, PATH: "/usr/bin:/bin" }; // The built-in catalog serves, at once.
  const catalog = file(".pelmora-model-catalog.json");
  const request = {
    command: "apply_codex_model_catalog",
    args: { specs: [{ relayKey: "relay", relayLabel: "Relay", customModels: ["gpt-5.5"] }] },
  };
  expect(await run(request, [], env)).toContain('"id":1,"ok"');

  // The clear is held up for two seconds where it deletes the catalog.
  const delayed = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", catalog];
  delayed.push("-e", "trace=unlink,unlinkat", "-e", "inject=unlink,unlinkat:delay_enter=2000000");
  const clearing = run({ command: "clear_codex_model_catalog" }, delayed, env);
  await expect.poll(() => read("config.toml")).not.toContain("model_catalog_json");
  expect(await run(request, [], env)).toContain('"id":1,"ok"');
  expect(await clearing).toContain('"id":1,"ok"');

  expect(read("config.toml")).toContain("model_catalog_json");
  expect(existsSync(catalog)).toBe(true);
  const codex = spawnSync(CODEX, [...OFFLINE_FLAGS, "login", "status"], { env: home.env });
  expect(codex.status, String(codex.stderr)).toBe(0);
});
