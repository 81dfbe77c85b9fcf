import { expect, test } from "vitest";
import { upstreamIndicator } from "./upstream";

const upstream = { name: "ChatGPT", indicator: "major", components: [], incidents: [] };
const now = Date.parse("2026-03-07T09:02:00Z");

test.each([
  ["a fresh answer", {}, "major"],
  ["an old answer", { fetchedAt: "2026-03-07T08:59:59Z" }, "unknown"],
  ["an undated answer", { fetchedAt: null }, "unknown"],
  ["a stale answer", { stale: true }, "unknown"],
  ["another upstream", { upstream: { ...upstream, name: "Other" } }, "unknown"],
  ["a strange indicator", { upstream: { ...upstream, indicator: "toString" } }, "unknown"],
])("%s", (_name, change, indicator) => {
  const status = { upstream, fetchedAt: "2026-03-07T09:00:00Z", ...change };
  expect(upstreamIndicator(status, now)).toBe(indicator);
});
