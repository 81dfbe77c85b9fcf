import { describe, expect, test } from "vitest";
import {
  groupPlansByTier,
  planDiscount,
  planGroupMode,
  recommendedPlanId,
  upgradeTargetPlan,
} from "./plans";
import type { Plan } from "./records";

const plan = (id: string, tier: string, periodDays: number, priceFen: number): Plan => ({
  id,
  name: id,
  tier,
  periodDays,
  priceFen,
  cap5h: 0,
  cap1w: 0,
});

const monthly = plan("std-30", "标准", 30, 20_000);

describe("discounts against the monthly plan", () => {
  test.each([
    [
      "a year at ten months' price gives two months",
      plan("y", "标准", 365, 200_000),
      { off: 17, zhe: 8.3, freeMonths: 2 },
    ],
    ["a quarter at ¥540", plan("q", "标准", 90, 54_000), { off: 10, zhe: 9, freeMonths: 0 }],
    ["no saving", plan("q", "标准", 90, 60_000), null],
    ["the monthly plan itself", monthly, null],
  ])("%s", (_, other, expected) => {
    expect(planDiscount(other, monthly)).toEqual(expected);
  });
});

test("a tier's plans go shortest first, with the introduction of the plan listed first", () => {
  const year = { ...plan("y", "标准", 365, 200_000), scenario: "全年", features: ["a"] };
  const [group] = groupPlansByTier([year, plan("q", "标准", 90, 54_000), monthly]);
  expect(group!.plans.map(({ id }) => id)).toEqual(["std-30", "q", "y"]);
  expect([group!.scenario, group!.features]).toEqual(["全年", ["a"]]);
  expect(recommendedPlanId(group!)).toBe("y");
});

test("the first of two equal savings is recommended, and a lone monthly plan has none", () => {
  const group = groupPlansByTier([
    monthly,
    plan("q", "标准", 90, 54_000),
    plan("q2", "标准", 90, 54_000),
  ])[0]!;
  expect(recommendedPlanId(group)).toBe("q");
  expect(recommendedPlanId(groupPlansByTier([monthly])[0]!)).toBeNull();
});

test("tiers compare by their cheapest daily price, and a trial may buy any tier", () => {
  const pro = [plan("pro-30", "进阶", 30, 60_000), plan("pro-365", "进阶", 365, 600_000)];
  const all = [monthly, ...pro, { ...plan("solo", "", 30, 10_000), tier: null }];
  const [standard, advanced, solo] = groupPlansByTier(all);
  expect(solo!.key).toBe("plan:solo");
  expect(planGroupMode(advanced!, monthly, all, false)).toBe("upgrade");
  expect(planGroupMode(standard!, pro[0], all, false)).toBe("downgrade");
  expect(planGroupMode(standard!, monthly, all, false)).toBe("current");
  expect(planGroupMode(advanced!, monthly, all, true)).toBe("buy");
  expect(upgradeTargetPlan(advanced!, monthly)?.id).toBe("pro-30");
  expect(upgradeTargetPlan(advanced!, plan("x", "标准", 90, 1))?.id).toBe("pro-365");
});
