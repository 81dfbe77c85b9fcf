import { expect, test } from "vitest";
import { quotaUse, resetText } from "./quota";

test.each([
  [0, 500, { percent: 0, barPercent: 2, over: false }],
  [29, 100, { percent: 29, barPercent: 29, over: false }],
  [1999, 2000, { percent: 99.9, barPercent: 99.95, over: false }],
  [2000, 2000, { percent: 100, barPercent: 100, over: true }],
  [150, 100, { percent: 100, barPercent: 100, over: true }],
  [10, 0, { percent: 0, barPercent: 2, over: false }],
])("%i used of %i", (used, cap, expected) => {
  expect(quotaUse({ used, cap, resetAt: null })).toEqual(expected);
});

test.each([
  ["2026-03-07T00:00:01Z", "约 1 分钟后重置"],
  ["2026-03-07T01:01:00Z", "约 1 小时 1 分后重置"],
  ["2026-03-08T01:00:00Z", "约 1 天 1 小时后重置"],
  ["2026-03-07T00:00:00Z", "即将重置"],
  ["never", "即将重置"],
])("a reset at %s reads %s", (resetAt, text) => {
  expect(resetText(resetAt, Date.parse("2026-03-07T00:00:00Z"))).toBe(text);
});
