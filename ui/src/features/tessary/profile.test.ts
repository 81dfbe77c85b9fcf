import { beforeEach, expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { canonicalProfile, REPORT_EVERY_MS, reportClientProfileIfDue } from "./profile";

const sent = vi.hoisted(() => [] as unknown[]);
vi.mock("@/frame/service/client", () => ({
  apiRequest: (_path: string, { body }: { body: unknown }) => {
    sent.push(body);
    return Promise.resolve({});
  },
}));
vi.mock("@/frame/session", () => ({
  sessionUserId: () => "u1",
  perUserKey: (name: string) => () => `${name}.u1`,
  onSessionStep: () => () => undefined,
  sessionToken: () => "tok",
  getDeviceId: () => Promise.resolve("desk"),
  userSetting: () => ({ read: () => Promise.resolve(undefined), write: () => Promise.resolve() }),
}));

beforeEach(() => {
  sent.length = 0;
  localStorage.clear();
});

test("the canonical form sorts keys through objects but not inside arrays", () => {
  expect(canonicalProfile({ b: 1, a: { d: [3, { z: 1, y: 2 }], c: undefined } })).toBe(
    '{"a":{"d":[3,{"y":2,"z":1}]},"b":1}',
  );
  expect(canonicalProfile({ x: 1, y: 2 })).toBe(canonicalProfile({ y: 2, x: 1 }));
});

test("a profile is reported when new, changed, six hours old or stored in the future", async () => {
  // Every back-end source fails: what the window knows itself is still reported.
  const now = 1_000_000_000;
  expect(await reportClientProfileIfDue(now)).toBe(true);
  expect(sent[0]).toMatchObject({
    runtime: { locale: navigator.language, channel: "web" },
    service: { enabled: true },
    features: { autoLaunch: false },
  });
  expect(sent[0]).not.toHaveProperty("codex");

  expect(await reportClientProfileIfDue(now + 60_000)).toBe(false);
  expect(await reportClientProfileIfDue(now + REPORT_EVERY_MS)).toBe(true);
  expect(await reportClientProfileIfDue(now)).toBe(true); // the clock went back

  fakeBridge.handle("client_profile_env", () => ({ os: "windows", cliInstalled: true }));
  expect(await reportClientProfileIfDue(now + 1)).toBe(true);
  expect(sent.at(-1)).toMatchObject({ codex: { cliInstalled: true }, runtime: { os: "windows" } });
});
