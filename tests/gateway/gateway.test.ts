// The gateway in the real back end, between real tools and the stand-in service.

import { spawn } from "node:child_process";
import { once } from "node:events";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { afterEach, beforeEach, expect, onTestFinished, test } from "vitest";
import { DEFAULT_MODEL } from "../../tools/service/state";
import { runCodex } from "../support/codex";
import { GatewaySetup, type GatewayStatus } from "../support/gateway";

let setup: GatewaySetup;

const status = () => setup.backend.invoke<GatewayStatus>("codex_proxy_status");
const baseUrl = () => `http://127.0.0.1:${setup.gateway.port}/v1`;
const ends = () =>
  setup.backend
    .events<{ kind: string }>("codex-proxy-event")
    .filter((event) => event.kind === "end");

beforeEach(async () => {
  setup = await GatewaySetup.start();
});

afterEach(() => setup.stop());

/** Sends requests to a relay that leaves its answers to the test. */
async function useSilentRelay(): Promise<ServerResponse[]> {
  const answers: ServerResponse[] = [];
  const relay = createServer((_, answer) => answers.push(answer)).listen(0, "127.0.0.1");
  onTestFinished(() => relay.close().closeAllConnections());
  await once(relay, "listening");
  const { port } = relay.address() as AddressInfo;
  await setup.backend.invoke("set_codex_proxy_upstream_override", {
    config: { baseUrl: `http://127.0.0.1:${port}/v1`, apiKey: "key" },
  });
  return answers;
}

function curl(...args: string[]) {
  const authorization = `Authorization: Bearer ${setup.gateway.localToken}`;
  const child = spawn("curl", ["-sN", "-H", authorization, ...args, `${baseUrl()}/responses`], {
    env: setup.home.env,
  });
  const run = { child, output: "", exited: once(child, "close") };
  child.stdout.on("data", (chunk) => (run.output += chunk));
  return run;
}

/** A curl that has had the first event of an answer. */
async function openStream(answers: ServerResponse[]) {
  const index = answers.length;
  const tool = curl("-d", "{}");
  await expect.poll(() => answers[index]).toBeDefined();
  const answer = answers[index]!.writeHead(200, { "content-type": "text/event-stream" });
  answer.write("data: 1\n\n");
  await expect.poll(() => tool.output).toBe("data: 1\n\n");
  return { tool, answer };
}

test("Codex completes a turn with a tool call, whose tokens are accounted for", async () => {
  await setup.pointCodexAtGateway();
  setup.service.model.script(
    {
      toolCall: { name: "exec_command", arguments: { cmd: "echo sum=$((40 + 2))" } },
      usage: { inputTokens: 3000, cachedTokens: 0, outputTokens: 40 },
    },
    { text: "It is 42.", usage: { inputTokens: 3100, cachedTokens: 2900, outputTokens: 5 } },
  );

  const run = await runCodex(setup.home, "Add them", ["--sandbox", "danger-full-access"]);

  expect(run, run.stderr).toMatchObject({ exitCode: 0, answer: "It is 42." });
  expect(JSON.stringify(setup.service.model.requests[1]?.input.at(-1))).toContain("sum=42");
  const turn = { status: 200, error: null, model: DEFAULT_MODEL, encoding: "zstd" };
  const turns = [
    { ...turn, inputTokens: 3000, cachedTokens: 0, tokensOut: 40, requestKind: "turn" },
    { ...turn, inputTokens: 3100, cachedTokens: 2900, tokensOut: 5 },
  ];
  await expect.poll(ends).toMatchObject(turns);
});

test("Codex falls back from WebSocket, and the user can repair its configuration", async () => {
  await setup.pointCodexAtGateway();
  const notice = () => setup.backend.invoke<object | null>("read_codex_transport_notice");
  expect(await notice()).toBeNull();
  const file = join(setup.home.codexHome, "config.toml");
  const config = readFileSync(file, "utf8").replace(/^supports_websockets = .*\n/m, "");
  writeFileSync(file, config.replace(/^base_url/m, "supports_websockets = true\nbase_url"));

  const run = await runCodex(setup.home, "Say hello");

  expect(run, run.stderr).toMatchObject({ exitCode: 0 });
  expect(setup.backend.events("codex-proxy-gate")).toEqual([{ code: "http_transport_required" }]);
  const found = await notice();
  expect(found).toMatchObject({ websocketEnabled: true, requestRejected: true });
  expect(await setup.backend.invoke("repair_codex_http_transport", found!)).toBe(true);
});

test("curl has each event before the upstream sends the next", async () => {
  const { tool, answer } = await openStream(await useSilentRelay());
  answer.end("data: 2\n\n");
  await tool.exited;
  expect([tool.child.exitCode, tool.output]).toEqual([0, "data: 1\n\ndata: 2\n\n"]);
});

test("a tool that is killed leaves nothing behind, at any stage", async () => {
  const answers = await useSilentRelay();
  const uploading = curl("-v", "-X", "POST", "-T", "-");
  let trace = "";
  uploading.child.stderr.on("data", (chunk) => (trace += chunk));
  await expect.poll(() => trace).toContain("100 Continue");
  const waiting = curl("-d", "{}");
  await expect.poll(() => answers).toHaveLength(1);
  const { tool: reading } = await openStream(answers);
  expect(await status()).toMatchObject({ requestsActive: 2 });

  for (const [index, tool] of [uploading, waiting, reading].entries()) {
    tool.child.kill("SIGKILL");
    await expect.poll(ends).toHaveLength(index + 1);
  }

  await expect.poll(() => answers.map((answer) => answer.destroyed)).toEqual([true, true]);
  expect(await status()).toMatchObject({ requestsActive: 0 });
  await setup.backend.invoke("stop_codex_proxy_cmd");
  expect(ends()).toMatchObject([{ status: 400 }, { status: 499 }, { status: 200 }]);
});

test("a stop gives an endless stream two seconds, then breaks it and frees the port", async () => {
  const { tool } = await openStream(await useSilentRelay());

  const began = performance.now();
  await setup.backend.invoke("stop_codex_proxy_cmd");

  expect(performance.now() - began).toBeGreaterThan(1900);
  await tool.exited;
  expect(tool.child.exitCode).not.toBe(0);
  await expect.poll(() => setup.backend.log).toContain("[codex-proxy] drain deadline reached");
  const options = { preferredPort: setup.gateway.port };
  expect(await setup.backend.invoke("start_codex_proxy", { options })).toMatchObject({
    port: setup.gateway.port,
  });
});
