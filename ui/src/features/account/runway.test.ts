import { describe, expect, test } from "vitest";
import type { Subscription, UsageSummary } from "@/frame/service";
import { accountFigures } from "./runway";

const week = (...costs: number[]) =>
  ({
    series: costs.map((costFen, day) => ({ date: `2026-03-0${day + 1}`, costFen, tokens: 0 })),
  }) as UsageSummary;
const plan: Subscription = {
  active: true,
  plan: { name: "Pro" },
  window5h: { used: 150, cap: 100, resetAt: null },
};

describe("the account card's figures", () => {
  test.each([
    // Only paying days count: 30,000 / 12,000 is 2.5 days, which is low.
    {
      balance: 30_000,
      costs: [0, 12_000, 0],
      days: 2.5,
      low: true,
      text: { key: "account.runway", days: 2 },
    },
    {
      balance: 90_000,
      costs: [10_000, 20_000],
      days: 6,
      low: false,
      text: { key: "account.runway", days: 6 },
    },
    {
      balance: 5_000,
      costs: [10_000],
      days: 0.5,
      low: true,
      text: { key: "account.runwayUrgent" },
    },
    { balance: 0, costs: [10_000], days: 0, low: true, text: { key: "account.balanceEmpty" } },
    {
      balance: 50_000,
      costs: [0, 0],
      days: null,
      low: false,
      text: { key: "account.balanceEmpty" },
    },
    {
      balance: null,
      costs: [10_000],
      days: null,
      low: false,
      text: { key: "account.balanceEmpty" },
    },
  ])("a balance of $balance after $costs", ({ balance, costs, days, low, text }) => {
    const figures = accountFigures({
      team: false,
      balanceFen: balance,
      subscription: null,
      subscriptionLoaded: true,
      week: week(...costs),
    });
    expect(figures).toMatchObject({ runwayDays: days, lowBalance: low, runway: text });
  });

  test("a team says so, and a member without a plan has no seat", () => {
    const input = { team: true, balanceFen: 5_000, subscription: null, week: week(10_000) };
    expect(accountFigures({ ...input, subscriptionLoaded: true })).toMatchObject({
      teamWithoutSeat: true,
      runway: { key: "account.teamRunwayUrgent" },
    });
    expect(accountFigures({ ...input, subscriptionLoaded: false }).teamWithoutSeat).toBe(false);
  });

  test("a window used beyond its cap is exhausted", () => {
    const figures = accountFigures({
      team: false,
      balanceFen: 1,
      subscription: plan,
      subscriptionLoaded: true,
      week: week(),
    });
    expect(figures).toMatchObject({ hasPlan: true, quotaExhausted: true });
  });
});
