// Signed-in ChatGPT accounts in the real back end: device sign-in against the providers'
// stand-in over TLS, and the real Codex through the local bridge.

import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { GREETING } from "../../tools/service/model";
import { ProviderStandIn } from "../../tools/service/providers";
import { StandInService } from "../../tools/service/service";
import { DEFAULT_MODEL } from "../../tools/service/state";
import { runCodex } from "../support/codex";
import { Headless } from "../support/headless";
import { Home } from "../support/home";

const OWNER = "user-1";

interface Ticket {
  loginId: string;
  userCode: string;
  interval: number;
}
interface Progress {
  status: string;
  interval: number;
  saved: { id: string } | null;
}

let home: Home;
let provider: ProviderStandIn;
let backend: Headless | null;
let productFile: string;

beforeEach(async () => {
  home = Home.temporary();
  provider = await ProviderStandIn.start();
  productFile = join(home.path, "product.json");
  writeFileSync(productFile, JSON.stringify(provider.productSettings()));
  backend = launch();
});

afterEach(async () => {
  if (backend) expect(await backend.stop(), backend.log).toBe(0);
  await provider.stop();
  home.remove();
});

const launch = () => new Headless({ ...home.env, PELMORA_PRODUCT_FILE: productFile });
const invoke = <T>(command: string, args: object = {}) =>
  (backend as Headless).invoke<T>(command, args);

const start = () =>
  invoke<Ticket>("start_provider_oauth", {
    ownerUserId: OWNER,
    provider: "chatgpt",
    name: "我的账号",
  });
const poll = (loginId: string) =>
  invoke<Progress>("poll_provider_oauth", { ownerUserId: OWNER, loginId });
const sleep = (seconds: number) => new Promise((done) => setTimeout(done, seconds * 1000 + 100));

const bridgeOf = (id: string) =>
  invoke<{ baseUrl: string; apiKey: string }>("read_custom_relay_secret", {
    ownerUserId: OWNER,
    id,
  });

/** Signs an account in at once, and gives its relay's id. */
async function signIn(): Promise<string> {
  provider.state.approved = true;
  const ticket = await start();
  await sleep(ticket.interval);
  const done = await poll(ticket.loginId);
  expect(done.status).toBe("complete");
  return done.saved?.id ?? "";
}

/** Points Codex at `baseUrl` with `token`. */
function writeCodexConfig(baseUrl: string, token: string): void {
  writeFileSync(
    join(home.codexHome, "config.toml"),
    [
      'model = "gpt-5.2"',
      'model_provider = "account"',
      "[model_providers.account]",
      'name = "account"',
      `base_url = "${baseUrl}"`,
      'wire_api = "responses"',
      "supports_websockets = false",
      `experimental_bearer_token = "${token}"`,
      "",
    ].join("\n"),
  );
}

/** Every file under `folder`, with its content. */
function filesUnder(folder: string): [string, string][] {
  return readdirSync(folder, { recursive: true, encoding: "utf8" })
    .map((name) => join(folder, name))
    .filter((path) => statSync(path).isFile())
    .map((path) => [path, readFileSync(path, "latin1")]);
}

test("a device sign-in slows down when asked, and Codex then runs on the account", async () => {
  provider.state.slowDowns = 1;
  const began = Date.now();
  const ticket = await start();
  expect(ticket).toMatchObject({ userCode: "PELM-0RA1", interval: 1 });
  expect((await poll(ticket.loginId)).status).toBe("pending");
  // Within its interval of a second the provider is not asked; a poll that a busy machine made
  // later than that may ask it, and the steps below hold either way.
  if (Date.now() - began < 900) expect(provider.state.tokenPolls).toBe(0);

  await sleep(1);
  expect(await poll(ticket.loginId)).toMatchObject({ status: "pending", interval: 6 });
  provider.state.approved = true;
  await sleep(1);
  expect((await poll(ticket.loginId)).status).toBe("pending");
  expect(provider.state.tokenPolls).toBe(1);
  await sleep(5);
  const done = await poll(ticket.loginId);
  expect(done.status).toBe("complete");

  const relay = await bridgeOf(done.saved?.id ?? "");
  expect(relay.baseUrl).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/v1$/);
  writeCodexConfig(relay.baseUrl, relay.apiKey);
  const run = await runCodex(home, "你好");
  expect(run.exitCode, run.stderr).toBe(0);
  expect(run.answer).toBe(GREETING);
  const sent = provider.requestsTo("/backend-api/codex/responses").at(-1);
  expect(sent?.headers["chatgpt-account-id"]).toBe("ws-1");

  const secrets = [provider.state.accessToken, ...provider.state.refreshTokens];
  const stored = filesUnder(join(home.path, ".local"));
  expect(stored.map(([path]) => path).some((path) => path.endsWith("provider-oauth.json"))).toBe(
    true,
  );
  for (const [path, content] of stored) {
    for (const secret of secrets) expect(content.includes(secret), path).toBe(false);
  }
  for (const secret of secrets) expect(backend?.log.includes(secret)).toBe(false);
});

test("a cancel during a poll ends that poll and saves no account", async () => {
  const ticket = await start();
  let lift = () => {};
  provider.state.tokenPollGate = new Promise((resolve) => (lift = resolve));
  provider.state.approved = true;
  await sleep(1);
  const running = poll(ticket.loginId);
  await expect.poll(() => provider.state.tokenPolls).toBe(1);
  await invoke("cancel_provider_oauth", { ownerUserId: OWNER, loginId: ticket.loginId });
  lift();
  await expect(running).rejects.toBe("登录请求已取消或过期，请重新登录。");
  await expect(poll(ticket.loginId)).rejects.toBe("登录请求已结束，请重新登录。");
  const summary = await invoke<{ services: unknown[] }>("read_custom_relay_config", {
    ownerUserId: OWNER,
  });
  expect(summary.services).toEqual([]);
});

test("five requests refused at once cause one refresh", async () => {
  const relay = await bridgeOf(await signIn());
  provider.state.accessToken = "rotated-elsewhere";
  const requests = Array.from({ length: 5 }, () =>
    fetch(`${relay.baseUrl}/responses`, {
      method: "POST",
      headers: { authorization: `Bearer ${relay.apiKey}`, "content-type": "application/json" },
      body: JSON.stringify({ model: "gpt-5.2", input: "hi", stream: true }),
    }).then(async (answer) => [answer.status, await answer.text()] as const),
  );
  for (const [status, body] of await Promise.all(requests)) {
    expect(status).toBe(200);
    expect(body).toContain("event: response.completed");
  }
  expect(provider.state.exchanges).toBe(2); // The sign-in's, and one refresh.
});

test("a reset cut off by a crash, then repeated, spends one credit", async () => {
  const service = await signIn();
  const requestId = "8f14e45f-ceea-467f-a0e6-6e5d1f6c0b21";
  const reset = {
    ownerUserId: OWNER,
    serviceId: service,
    requestId,
    confirmation: "USE_ONE_CHATGPT_QUOTA_RESET",
  };
  let lift = () => {};
  provider.state.consumeGate = new Promise((resolve) => (lift = resolve));
  void invoke("reset_provider_oauth_quota", reset).catch(() => {});
  await expect.poll(() => provider.state.consumeRequests.length).toBe(1);
  await backend?.kill();
  lift();
  await expect.poll(() => provider.state.resetCredits).toBe(1);

  backend = launch();
  const quota = await invoke<{ pendingResetId: string | null }>("provider_oauth_quota", {
    ownerUserId: OWNER,
    serviceId: service,
    force: true,
  });
  expect(quota.pendingResetId).toBe(requestId);
  await expect(
    invoke("reset_provider_oauth_quota", {
      ...reset,
      requestId: "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
    }),
  ).rejects.toContain("额度恢复结果尚未确认");
  const done = await invoke<{ applied: boolean; snapshot: { pendingResetId: string | null } }>(
    "reset_provider_oauth_quota",
    reset,
  );
  expect(done).toMatchObject({ applied: true, snapshot: { pendingResetId: null } });
  expect(provider.state.consumeRequests).toEqual([requestId, requestId]);
  expect(provider.state.resetCredits).toBe(1);
});

test("through the gateway, the real Codex reaches the account with prefixed models and the service with plain ones", async () => {
  const relay = await bridgeOf(await signIn());
  const service = await StandInService.start();
  try {
    const upstream = { baseUrl: `${service.origin}/v1`, apiKey: service.signIn().relayKey };
    const gateway = await invoke<{ port: number; localToken: string }>("start_codex_proxy", {
      options: { preferredPort: 0, upstream },
    });
    await invoke("set_codex_catalog_routes", {
      routes: [{ relayKey: "acct", upstream: { ...relay, label: "我的账号" } }],
    });
    writeCodexConfig(`http://127.0.0.1:${gateway.port}/v1`, gateway.localToken);

    const viaAccount = await runCodex(home, "你好", ["-m", "acct--gpt-5.2"]);
    expect(viaAccount.exitCode, viaAccount.stderr).toBe(0);
    expect(viaAccount.answer).toBe(GREETING);
    expect(provider.model.requests.map(({ model }) => model)).toEqual(["gpt-5.2"]);
    const sent = provider.requestsTo("/backend-api/codex/responses").at(-1);
    expect(sent?.headers["chatgpt-account-id"]).toBe("ws-1");

    const viaService = await runCodex(home, "你好", ["-m", DEFAULT_MODEL]);
    expect(viaService.exitCode, viaService.stderr).toBe(0);
    expect(service.model.requests.map(({ model }) => model)).toEqual([DEFAULT_MODEL]);
    expect(provider.model.requests).toHaveLength(1);
  } finally {
    await service.stop();
  }
});
