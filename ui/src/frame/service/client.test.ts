import { beforeEach, describe, expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { routeState } from "@/frame/routes/state";
import { sessionToken, setSession } from "@/frame/session/current";
import { selectWorkspace } from "@/frame/session/workspace";
import { serviceApi } from "./api";
import { apiRequest } from "./client";
import { RelayOfflineError } from "./errors";
import { reportClientError, reportFailure } from "./reports";
import { fakeService, Reply } from "./testing/fakeService";

const FIRST = "https://r1.relay.example";
const SECOND = "https://r2.relay.example";
const signIn = (token: string) => setSession({ token, user: { id: "u1", phone: "13800138000" } });

beforeEach(() => signIn("first"));

test("the token and the workspace go only with calls that want them", async () => {
  selectWorkspace("team-1");
  fakeService.answer("GET /api/x", () => new Reply(204));

  expect(await apiRequest("/api/x")).toBeNull();
  await apiRequest("/api/x", { token: "explicit" });
  await apiRequest("/api/x", { auth: false });

  const sent = fakeService.requestsTo("/api/x").map(({ headers }) => headers);
  expect(sent.map((headers) => [headers.authorization, headers["x-workspace-id"]])).toEqual([
    ["Bearer first", "team-1"],
    ["Bearer explicit", "team-1"],
    [undefined, undefined],
  ]);
});

const UNEXPECTED = "出了点问题,请稍后再试";

test.each([
  [
    Reply.refusal(400, "bad", "验证码错误"),
    { kind: "business", code: "bad", message: "验证码错误" },
  ],
  [new Reply(418, "tea"), { kind: "http", code: "http_418", message: UNEXPECTED, detail: "tea" }],
  [
    Reply.refusal(502, "down", "db gone"),
    { kind: "http", message: "服务暂时不可用,请稍后再试", detail: "db gone" },
  ],
  [new Reply(200, "<html>"), { kind: "parse", code: "parse_error", message: UNEXPECTED }],
])("a failure becomes an ApiError: %j", async (reply, expected) => {
  fakeService.answer("GET /api/failing", () => reply);
  await expect(apiRequest("/api/failing")).rejects.toMatchObject(expected);
});

describe("after a transport failure", () => {
  test.each([
    ["GET", "timeout", true],
    ["POST", "connect", true],
    ["POST", "timeout", false],
  ] as const)("a %s that met %s is repeated: %s", async (method, cause, repeated) => {
    fakeBridge.handle("failover_network_route", () => SECOND);
    fakeService.answer(`${method} /api/x`, () => "done");
    fakeService.cutOff(`${method} /api/x`, cause, FIRST);

    const outcome = await apiRequest("/api/x", { method }).catch((error) => error);

    expect(outcome).toEqual(repeated ? "done" : new RelayOfflineError());
    expect(fakeService.requestsTo("/api/x")).toHaveLength(repeated ? 2 : 1);
    expect(fakeBridge.callsOf("failover_network_route")).toMatchObject([
      { failed: { origin: FIRST } },
    ]);
  });

  test("there is one repeat at most, and the route hears of each attempt's failure", async () => {
    const unanswered = vi.spyOn(routeState, "reportUnanswered");
    fakeBridge.handle("failover_network_route", () => SECOND);
    fakeService.cutOff("GET /api/x", "connect");
    await expect(apiRequest("/api/x")).rejects.toThrow(RelayOfflineError);
    expect(fakeService.requestsTo("/api/x")).toHaveLength(2);
    expect(unanswered).toHaveBeenCalledTimes(2);
    expect(unanswered).toHaveBeenCalledWith(FIRST);
  });
});

describe("the session", () => {
  test.each([
    [401, "session_superseded", {}, null],
    [403, "device_mismatch", {}, null],
    [403, "forbidden", {}, "first"],
    [401, "unauthorized", { token: "first" }, "first"],
    [401, "unauthorized", { auth: false }, "first"],
  ])("after %i %s with %j is %s", async (status, code, options, token) => {
    fakeService.answer("GET /api/x", () => Reply.refusal(status, code, "请重新登录"));
    await expect(apiRequest("/api/x", options)).rejects.toThrow("请重新登录");
    expect(sessionToken()).toBe(token);
  });

  test("outlives a late refusal of the one before it", async () => {
    fakeService.answer("GET /api/x", async () => {
      await signIn("second");
      return Reply.refusal(401, "session_superseded");
    });
    await expect(apiRequest("/api/x")).rejects.toMatchObject({ status: 401 });
    expect(sessionToken()).toBe("second");
  });
});

test("the overview falls back to its parts on 404 only", async () => {
  fakeService.answer("GET /api/subscription/status", () => ({ active: true }));
  expect(await serviceApi.accountOverview()).toEqual({
    account: null,
    subscription: { active: true },
    usage: null,
  });

  // A part that fails is not a part that is absent: it would read as no plan.
  fakeService.answer("GET /api/subscription/status", () => new Reply(500));
  await expect(serviceApi.accountOverview()).rejects.toMatchObject({ status: 500 });
  fakeService.answer("GET /api/subscription/status", () => ({ active: true, plan: {} }));
  await expect(serviceApi.accountOverview()).rejects.toMatchObject({ code: "parse_error" });

  fakeService.answer("GET /api/account/overview", () => new Reply(500));
  await expect(serviceApi.accountOverview()).rejects.toMatchObject({ status: 500 });
});

describe("reports", () => {
  const sent = (path: string) => fakeService.reports.filter((report) => report.path === path);

  test("carry no secrets", async () => {
    const message = "pm-abc123 sk-12345 sk-a.b_c-d Bearer  a/b+c= end";
    const detail = '{"Token" : "x y", "api_key":"z", "name":"kept"}';
    reportClientError({ kind: "runtime", message, detail, path: "masked" });

    await expect.poll(() => sent("masked")).toHaveLength(1);
    expect(sent("masked")[0]).toMatchObject({
      message: "pm-*** sk-12345 sk-*** Bearer  *** end",
      detail: '{"Token" : "***", "api_key":"***", "name":"kept"}',
    });
  });

  test("are sent once in thirty seconds, also when the clock is put back", async () => {
    vi.useFakeTimers({ toFake: ["Date", "performance"] });
    try {
      const start = performance.now();
      // When the same failure happens, and how far the system clock has been put back by then.
      const failures: [at: number, setBack: number][] = [
        [0, 0],
        [29_999, 0],
        [30_000, 0],
        [60_000, 3_600_000],
      ];
      for (const [at, setBack] of failures) {
        vi.setSystemTime(Date.now() - setBack);
        vi.advanceTimersByTime(start + at - performance.now());
        expect(reportFailure("无法保存", { path: "repeated" })).toBe("无法保存");
      }
    } finally {
      vi.useRealTimers();
    }
    expect(reportFailure(new TypeError("x is null"), { path: "last" })).toBe(UNEXPECTED);

    await expect.poll(() => sent("last")).toHaveLength(1);
    expect(sent("repeated")).toHaveLength(3);
  });
});
