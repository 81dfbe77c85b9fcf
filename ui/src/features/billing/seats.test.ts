import { expect, test } from "vitest";
import type { Plan } from "./records";
import { orderLines, orderTotals, prorateSeatUnit, seatPlans, seatRoleLine } from "./seats";

const plan = (id: string, priceFen: number, periodDays = 30, tier = "标准"): Plan => ({
  id,
  name: id,
  tier,
  periodDays,
  priceFen,
  cap5h: 0,
  cap1w: 0,
});
const DAY = 86_400_000;

test("only 30-day plans of ¥200 and more are seat plans", () => {
  expect(
    seatPlans([plan("a", 15_000), plan("b", 20_000), plan("c", 60_000, 90)]).map(({ id }) => id),
  ).toEqual(["b"]);
});

test("a seat added 10.2 days before the common expiry costs eleven days", () => {
  const now = Date.parse("2026-01-01T00:00:00Z");
  expect(prorateSeatUnit(30_000, new Date(now + 10.2 * DAY).toISOString(), now)).toBe(11_000);
  expect(prorateSeatUnit(30_000, new Date(now - DAY).toISOString(), now)).toBe(0);
});

test("renewing three seats for two months, and a first purchase of one seat", () => {
  const seat = {
    status: "active",
    expiresAt: new Date(Date.now() + 5 * DAY).toISOString(),
    plan: plan("p", 30_000),
  };
  const renew = orderLines("renew", [], {}, [seat, seat, seat], 2);
  expect(orderTotals("renew", renew, true, 3, 2)).toEqual({
    seats: 3,
    money: 180_000,
    bonus: 18_000,
    payable: true,
  });
  const one = orderLines("initial", [plan("p", 30_000)], { p: 1 }, [], 1);
  expect(orderTotals("initial", one, false, 0, 1).payable).toBe(false);
  const add = orderLines("add", [plan("p", 30_000)], { p: 1 }, [], 1);
  expect(orderTotals("add", add, false, 0, 1).payable).toBe(false);
});

test("a seat's role follows its tier", () => {
  expect(seatRoleLine(plan("x", 1, 30, "进阶"))).toContain("研发");
  expect(seatRoleLine({ ...plan("x", 1, 30, ""), scenario: "自定" })).toBe("自定");
});
