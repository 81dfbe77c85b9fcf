// What a team's seats cost: the seat plans, the lines of an order and their totals.

import type { Plan } from "./records";

export const TEAM_SEAT_PLAN_DAYS = 30;
export const TEAM_SEAT_MIN_PRICE_FEN = 20_000;
export const TEAM_SEAT_MIN_FIRST_PURCHASE = 2;
export const TEAM_SEAT_MAX_MONTHS = 36;
export const TEAM_SEAT_MAX_COUNT = 99;
export const TEAM_SEAT_BONUS_RATE = 0.1;
const DAY_MS = 86_400_000;

export type SeatMode = "initial" | "add" | "renew";

export interface SeatLike {
  status: string;
  expiresAt: string;
  assignedUserId?: string | null;
  plan: Plan;
}

export interface OrderLine {
  plan: Plan;
  seatCount: number;
  unitFen: number;
  totalFen: number;
}

export const isActiveSeat = (seat: SeatLike, now = Date.now()) =>
  seat.status === "active" && Date.parse(seat.expiresAt) > now;

export const seatPlans = (plans: readonly Plan[]) =>
  plans.filter(
    (plan) => plan.periodDays === TEAM_SEAT_PLAN_DAYS && plan.priceFen >= TEAM_SEAT_MIN_PRICE_FEN,
  );

/** The latest finite expiry among the seats. */
export function latestSeatExpiry(seats: readonly Pick<SeatLike, "expiresAt">[]): string | null {
  let latest: number | null = null;
  for (const { expiresAt } of seats) {
    const time = Date.parse(expiresAt);
    if (Number.isFinite(time) && (latest === null || time > latest)) latest = time;
  }
  return latest === null ? null : new Date(latest).toISOString();
}

/** A seat added now, priced for the days up to the common expiry. */
export function prorateSeatUnit(priceFen: number, expiry: string | null, now = Date.now()): number {
  const left = expiry ? Date.parse(expiry) - now : 0;
  if (!(left > 0)) return 0;
  const days = Math.max(1, Math.ceil(left / DAY_MS));
  return Math.max(1, Math.ceil((priceFen * days) / TEAM_SEAT_PLAN_DAYS));
}

export function seatRoleLine(plan: Plan): string {
  const text = `${plan.tier ?? ""} ${plan.name}`.toLowerCase();
  const has = (...words: string[]) => words.some((word) => text.includes(word));
  if (has("进阶", "advanced", "advance", "pro"))
    return "适合研发、数据、架构等高频代码与复杂任务岗位。";
  if (has("加强", "enhanced", "plus", "growth"))
    return "适合产品、运营、市场、职能等非研发岗位的日常协作。";
  if (has("标准", "standard", "basic", "starter"))
    return "适合轻量办公、客服、行政等低频非研发岗位。";
  return plan.scenario || "适合需要稳定团队额度的企业岗位。";
}

export function orderLines(
  mode: SeatMode,
  plans: readonly Plan[],
  counts: Record<string, number>,
  active: readonly SeatLike[],
  months: number,
  now = Date.now(),
): OrderLine[] {
  if (mode === "renew") {
    const groups = new Map<string, OrderLine>();
    for (const { plan } of active) {
      const line = groups.get(plan.id) ?? {
        plan,
        seatCount: 0,
        unitFen: plan.priceFen,
        totalFen: 0,
      };
      line.seatCount += 1;
      line.totalFen = line.unitFen * line.seatCount * months;
      groups.set(plan.id, line);
    }
    return [...groups.values()];
  }
  const expiry = latestSeatExpiry(active);
  return seatPlans(plans)
    .filter((plan) => (counts[plan.id] ?? 0) > 0)
    .map((plan) => {
      const seatCount = counts[plan.id]!;
      const unitFen = mode === "add" ? prorateSeatUnit(plan.priceFen, expiry, now) : plan.priceFen;
      return {
        plan,
        seatCount,
        unitFen,
        totalFen: mode === "initial" ? unitFen * seatCount * months : unitFen * seatCount,
      };
    });
}

export function orderTotals(
  mode: SeatMode,
  lines: readonly OrderLine[],
  hasExpiry: boolean,
  activeCount: number,
  months: number,
) {
  const seats = lines.reduce((sum, line) => sum + line.seatCount, 0);
  const money = lines.reduce((sum, line) => sum + line.totalFen, 0);
  const bonus = Math.max(0, Math.round(money * TEAM_SEAT_BONUS_RATE));
  const payable =
    money > 0 &&
    (mode === "initial"
      ? seats >= TEAM_SEAT_MIN_FIRST_PURCHASE
      : mode === "add"
        ? seats >= 1 && hasExpiry
        : activeCount > 0 && months >= 1);
  return { seats, money, bonus, payable };
}
