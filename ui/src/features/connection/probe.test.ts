import { expect, it } from "vitest";
import type { ProxyDiagnosis } from "@/features/gateway/commands";
import { outcomeOfDiagnosis, outcomeOfResponse } from "./probe";

const diagnosis = (change: Partial<ProxyDiagnosis>): ProxyDiagnosis => ({
  proxyRunning: true,
  localUnreachable: false,
  status: 200,
  failure: null,
  gate: null,
  errorType: null,
  detail: null,
  requestId: "req_1",
  rawError: null,
  ...change,
});

it.each([
  ["a healthy answer", {}, { kind: "ok", requestId: "req_1" }],
  ["a 401", { status: 401, rawError: "bad key" }, { kind: "key_invalid", rawError: "bad key" }],
  ["a 402", { status: 402 }, { kind: "insufficient_balance" }],
  ["a 429", { status: 429 }, { kind: "quota_exhausted" }],
  ["a 200 with the quota gate", { gate: "usage_limit_reached" }, { kind: "quota_exhausted" }],
  [
    "a 200 with the pool gate",
    { gate: "pool_exhausted_fallback_offer" },
    { kind: "pool_exhausted" },
  ],
  ["a 200 with an unknown gate", { gate: "held" }, { kind: "upstream_unavailable" }],
  [
    "a refused connection",
    { status: null, failure: "net_refused", rawError: "ECONNREFUSED" },
    { kind: "proxy_link_down", failure: "net_refused", rawError: "ECONNREFUSED" },
  ],
  ["a broken gateway", { localUnreachable: true }, { kind: "proxy_local_broken" }],
  ["a 502", { status: 502 }, { kind: "upstream_unavailable" }],
])("through the gateway, %s", (_, change, expected) => {
  expect(outcomeOfDiagnosis(diagnosis(change))).toMatchObject({ viaProxy: true, ...expected });
});

it("falls back when the gateway does not run", () => {
  expect(outcomeOfDiagnosis(diagnosis({ proxyRunning: false }))).toBeNull();
});

it.each([
  [null, "unreachable"],
  [{ status: 200, headers: {}, body: "{}" }, "ok"],
  [
    { status: 200, headers: { "x-pelmora-gate": "usage_limit_reached" }, body: "" },
    "quota_exhausted",
  ],
  [
    { status: 200, headers: { "x-pelmora-gate": "pool_exhausted_fallback_offer" }, body: "" },
    "pool_exhausted",
  ],
  [{ status: 403, headers: {}, body: "" }, "key_invalid"],
  [{ status: 402, headers: {}, body: "" }, "insufficient_balance"],
  [{ status: 429, headers: {}, body: "" }, "quota_exhausted"],
])("directly, %o is %s", (answer, kind) => {
  expect(outcomeOfResponse(answer)).toMatchObject({ kind, viaProxy: false });
});

it("keeps the service's message of a failed direct request", () => {
  const answer = { status: 503, headers: {}, body: '{"error":{"message":"上游繁忙"}}' };
  expect(outcomeOfResponse(answer)).toEqual({
    kind: "upstream_unavailable",
    viaProxy: false,
    rawError: "上游繁忙",
  });
});
