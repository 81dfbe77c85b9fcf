import { expect, test } from "vitest";
import type { QuotaSnapshot, QuotaWindow } from "./commands";
import { resetState, windowDuration, windowRemaining } from "./quotaRules";

const window = (change: Partial<QuotaWindow>): QuotaWindow => ({
  id: "main:primary_window",
  name: "模型使用",
  seconds: 18_000,
  remainingPercent: 50,
  resetAt: null,
  limited: false,
  ...change,
});

test("windows read as their length and what is left", () => {
  expect(
    [18_000, 604_800, 5_400, null].map((seconds) => windowDuration(window({ seconds }))),
  ).toEqual(["5 小时", "7 天", "1.5 小时", "模型使用"]);
  expect(windowRemaining(window({ remainingPercent: 99.9 }))).toBe("剩余 99%");
  expect(windowRemaining(window({ remainingPercent: null, limited: true }))).toBe(
    "暂未获取 · 当前受限",
  );
});

test("the usable count decides, and a pending reset can always be checked", () => {
  const snapshot = (
    resets: Partial<QuotaSnapshot["resets"]>,
    pendingResetId: string | null = null,
  ) =>
    ({
      resets: {
        available: null,
        applicable: null,
        expiresAt: null,
        expirations: [],
        error: null,
        ...resets,
      },
      pendingResetId,
    }) as QuotaSnapshot;
  expect(resetState(snapshot({ applicable: 0, available: 2 }), false)).toMatchObject({
    cards: 2,
    canUse: false,
  });
  expect(resetState(snapshot({ available: 2 }), false).canUse).toBe(true);
  expect(resetState(snapshot({ available: 2 }), true).canUse).toBe(false);
  expect(resetState(snapshot({ available: 0 }, "r-1"), false)).toMatchObject({
    canUse: true,
    pending: "r-1",
  });
  expect(
    resetState(snapshot({ available: 3, error: "暂时无法获取额度恢复次数。" }), false),
  ).toMatchObject({
    cards: null,
    canUse: false,
  });
});
