// How the plans on offer group into tiers, and how a tier compares with the plan the user has.

import type { Plan } from "./records";

export interface TierGroup {
  key: string;
  label: string;
  scenario: string;
  features: string[];
  plans: Plan[];
}

export type GroupMode = "buy" | "current" | "upgrade" | "downgrade";

export interface Discount {
  off: number;
  zhe: number;
  freeMonths: number;
}

/**
 * By tier, in the order in which each tier first appears, each tier's plans shortest period first; a
 * plan without tier stands alone. A tier's introduction is that of its first plan as listed.
 */
export function groupPlansByTier(plans: readonly Plan[]): TierGroup[] {
  const groups = new Map<string, TierGroup>();
  for (const plan of plans) {
    const key = plan.tier ? `tier:${plan.tier}` : `plan:${plan.id}`;
    const group = groups.get(key);
    if (group) group.plans.push(plan);
    else {
      groups.set(key, {
        key,
        label: plan.tier || plan.name,
        scenario: plan.scenario ?? "",
        features: plan.features ?? [],
        plans: [plan],
      });
    }
  }
  const byPeriod = (a: Plan, b: Plan) => a.periodDays - b.periodDays;
  return [...groups.values()].map((group) => ({ ...group, plans: group.plans.sort(byPeriod) }));
}

/** What a longer period saves against the monthly plan, if anything. */
export function planDiscount(plan: Plan, monthly: Plan | null | undefined): Discount | null {
  if (!monthly || monthly.periodDays >= plan.periodDays) return null;
  const k = Math.round(plan.periodDays / monthly.periodDays);
  if (k < 1) return null;
  const a = plan.priceFen / (monthly.priceFen * k);
  if (!(a < 1)) return null;
  const d = plan.priceFen / monthly.priceFen;
  const free = Number.isInteger(d) ? k - d : 0;
  return {
    off: Math.round((1 - a) * 100),
    zhe: Math.round(a * 100) / 10,
    freeMonths: free >= 1 ? free : 0,
  };
}

/** The monthly reference of a group: its 30-day plan, else its first. */
export const monthlyPlan = (plans: readonly Plan[]) =>
  plans.find((plan) => plan.periodDays === 30) ?? plans[0] ?? null;

/** The cheapest price per day of the plan's tier. */
export function tierDailyPrice(all: readonly Plan[], plan: Plan): number {
  const same = plan.tier ? all.filter((other) => other.tier === plan.tier) : [];
  const plans = same.length ? same : [plan];
  return Math.min(
    ...plans.map(({ priceFen, periodDays }) => (periodDays > 0 ? priceFen / periodDays : priceFen)),
  );
}

const sameTier = (a: Plan, b: Plan) => (a.tier && b.tier ? a.tier === b.tier : a.id === b.id);

export function planGroupMode(
  group: TierGroup,
  current: Plan | null | undefined,
  all: readonly Plan[],
  isTrial: boolean,
): GroupMode {
  const first = group.plans[0];
  if (!current || !first || isTrial) return "buy";
  if (sameTier(first, current)) return "current";
  return tierDailyPrice(all, first) > tierDailyPrice(all, current) ? "upgrade" : "downgrade";
}

/** Whether the current plan belongs to the group: the tab's "current" mark. */
export const holdsPlan = (group: TierGroup, current: Plan | null | undefined) =>
  !!current && group.plans.some((plan) => sameTier(plan, current));

/** The same period as now, else the longest, else the first. */
export function upgradeTargetPlan(group: TierGroup, current: Plan): Plan | undefined {
  return (
    group.plans.find((plan) => plan.periodDays === current.periodDays) ??
    [...group.plans].sort((a, b) => b.periodDays - a.periodDays)[0]
  );
}

/** The recommended plan's id: the largest saving against the monthly one, the first of equals. */
export function recommendedPlanId(group: TierGroup): string | null {
  const monthly = monthlyPlan(group.plans);
  let best: { id: string; off: number } | null = null;
  for (const plan of group.plans) {
    const off = planDiscount(plan, monthly)?.off ?? 0;
    if (off > 0 && (!best || off > best.off)) best = { id: plan.id, off };
  }
  return best?.id ?? null;
}
