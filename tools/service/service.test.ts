import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, expect, onTestFinished, test } from "vitest";
import { Home } from "../../tests/support/home";
import { StandInService } from "./service";
import { DEFAULT_MODEL, DEMO_INVITE_CODE, DEMO_PHONE, SIGN_IN_CODE } from "./state";
import { call, type CallOptions } from "./testing/client";

const PING = { model: DEFAULT_MODEL, input: "ping", stream: false };
const PROOF = { phone: DEMO_PHONE, code: SIGN_IN_CODE, deviceId: "here" };

let service: StandInService;
beforeEach(async () => void (service = await StandInService.start()));
afterEach(() => service.stop());

const api = (path: string, options?: CallOptions) => call(service.origin + path, options);
const verify = async (body: object) => (await api("/api/auth/verify", { body })).body;
const refusalOf = async (answer: ReturnType<typeof api>) => {
  const { status, body } = await answer;
  return `${status} ${body.error?.code}`;
};

test("an invitation registers one number", async () => {
  const newcomer = { ...PROOF, phone: "13900139000" };
  const { registerTicket } = (await verify(newcomer)).inviteRequired;

  const session = await verify({ registerTicket, inviteCode: DEMO_INVITE_CODE, deviceId: "here" });

  expect(session.user.phone).toBe(newcomer.phone);
  const next = await verify({ ...PROOF, phone: "13700137000", inviteCode: DEMO_INVITE_CODE });
  expect(next.inviteRequired.error).toBeTruthy();
});

test("at the device limit a computer is pushed out, with its session and its key", async () => {
  const old = service.signIn("old");
  service.signIn("other");
  const { loginTicket } = (await verify(PROOF)).deviceLimit;

  const { token } = await verify({ ...PROOF, loginTicket, kickDeviceId: "old" });

  const answers = [
    api("/api/account/overview", { token: old.session.token }),
    api("/v1/responses", { token: old.relayKey, body: PING }),
    api("/api/relay/config?deviceId=old", { token }),
    api("/api/relay/config?deviceId=here", { token, headers: { "x-pelmora-client": "web" } }),
    api("/api/auth/verify", { body: { ...PROOF, code: "000000" } }),
  ];
  expect(await Promise.all(answers.map(refusalOf))).toEqual([
    "401 session_superseded",
    "401 invalid_api_key",
    "403 device_mismatch",
    "400 unsupported_client",
    "400 invalid_code",
  ]);
});

test("the plan pays, then the wallet if allowed, and the usage adds up", async () => {
  const { relayKey, session } = service.signIn();
  const account = Object.assign(service.account(), { balanceFen: 1 });
  account.plan!.cap5hFen = 1;
  const ask = () => api("/v1/responses", { token: relayKey, body: PING });

  await ask();
  expect((await ask()).headers.get("x-pelmora-gate")).toBe("usage_limit_reached");
  await api("/api/subscription/overflow", { token: session.token, body: { allow: true } });
  await ask();
  expect(await refusalOf(ask())).toBe("402 insufficient_balance");

  expect(account.charges.map(({ paidBy }) => paidBy)).toEqual(["plan", "wallet"]);
  const usage = (await api("/api/usage/summary?range=7d", { token: session.token })).body;
  expect(usage).toMatchObject({ totalTokens: 2 * 12_240, totalCostFen: 2 * 7 });
  expect(usage.series).toHaveLength(7);
});

test("what the capabilities offer works: compressed bodies and uploads", async () => {
  const { relayKey: token } = service.signIn();
  const body = execFileSync("zstd", { input: JSON.stringify(PING) });
  await api("/v1/responses", { token, body, headers: { "x-pelmora-encoding": "zstd" } });
  expect(service.model.requests).toEqual([PING]);

  const md5 = "900150983cd24fb0d6963f7d28e17f72";
  const asset = { kind: "image", ext: "png", bytes: 3, md5 };
  const slot = (await api("/api/relay/presign-image", { token, body: asset })).body;
  const put = (body: string) =>
    fetch(slot.putUrl, { method: "PUT", headers: slot.putHeaders, body });
  expect([(await put("abd")).status, (await put("abc")).status]).toEqual([400, 200]);
  expect(await (await fetch(slot.getUrl)).text()).toBe("abc");
});

test("a stalled request is judged when it is let go", async () => {
  const { token } = await verify(PROOF);
  const stall = service.faults.stall("/api/account");
  const late = api("/api/account", { token });
  await stall.reached;

  await verify(PROOF);
  stall.lift();

  expect(await refusalOf(late)).toBe("401 session_superseded");
});

test("one route can fail or die while the other serves", async () => {
  const [primary, second] = service.routes;
  const health = (route = primary) => call(`${route.origin}/api/health`);
  service.faults.refuse({ path: "/api/health", route: primary.id, times: 1 }, 503);
  expect((await health(second)).status).toBe(200);
  expect([(await health()).status, (await health()).status]).toEqual([503, 200]);

  await primary.stop();
  await expect(health()).rejects.toThrow();
  expect((await health(second)).status).toBe(200);
});

test("the command keeps sessions over a restart", async () => {
  const home = Home.temporary();
  onTestFinished(() => home.remove());
  const productFile = join(home.path, "product.json");

  async function whileRunning<T>(use: (origin: string) => Promise<T>): Promise<T> {
    const main = fileURLToPath(new URL("main.ts", import.meta.url));
    const files = ["--product-file", productFile, "--state-file", join(home.path, "state.json")];
    const command = spawn(process.execPath, ["--import", "tsx", main, ...files]);
    const exited = once(command, "exit");
    try {
      for await (const line of createInterface(command.stdout)) if (line.includes("ready")) break;
      return await use(JSON.parse(readFileSync(productFile, "utf8")).service.primaryOrigin);
    } finally {
      command.kill();
      await exited;
    }
  }

  const { body } = await whileRunning((at) => call(`${at}/api/auth/verify`, { body: PROOF }));
  const account = await whileRunning((at) => call(`${at}/api/account`, { token: body.token }));
  expect(account.body.user).toEqual(body.user);
});
