// What the account card concludes from the balance, the plan and the last seven days.

import type { Subscription, UsageSummary } from "@/frame/service";
import { isExhausted } from "./quota";

const LOW_RUNWAY_DAYS = 3;

export interface AccountFigures {
  hasPlan: boolean;
  /** A team workspace whose member has no seat, and so no plan. */
  teamWithoutSeat: boolean;
  quotaExhausted: boolean;
  balanceFen: number | null;
  /** Known only with a balance and a paying day among the last seven. */
  runwayDays: number | null;
  lowBalance: boolean;
  runway:
    | { key: "account.runway" | "account.teamRunway"; days: number }
    | {
        key:
          | "account.runwayUrgent"
          | "account.teamRunwayUrgent"
          | "account.balanceEmpty"
          | "account.teamBalanceEmpty";
      };
}

const exhausted = (window: Subscription["window5h"]) => !!window && isExhausted(window);

export function accountFigures(input: {
  team: boolean;
  balanceFen: number | null | undefined;
  subscription: Subscription | null | undefined;
  /** Loaded, with or without a plan. */
  subscriptionLoaded: boolean;
  week: UsageSummary | null | undefined;
}): AccountFigures {
  const { team, subscription } = input;
  const balanceFen = input.balanceFen ?? null;
  const hasPlan = !!subscription?.active && !!subscription.plan;
  const paying = (input.week?.series ?? []).filter(({ costFen }) => costFen > 0);
  const average = paying.length
    ? paying.reduce((sum, day) => sum + day.costFen, 0) / paying.length
    : 0;
  const runwayDays = balanceFen !== null && average > 0 ? balanceFen / average : null;
  const lowBalance =
    balanceFen !== null &&
    (balanceFen <= 0 || (runwayDays !== null && runwayDays < LOW_RUNWAY_DAYS));

  let runway: AccountFigures["runway"];
  if (balanceFen === null || balanceFen <= 0 || runwayDays === null) {
    runway = { key: team ? "account.teamBalanceEmpty" : "account.balanceEmpty" };
  } else if (runwayDays < 1) {
    runway = { key: team ? "account.teamRunwayUrgent" : "account.runwayUrgent" };
  } else {
    runway = { key: team ? "account.teamRunway" : "account.runway", days: Math.floor(runwayDays) };
  }

  return {
    hasPlan,
    teamWithoutSeat: team && input.subscriptionLoaded && !subscription?.plan,
    quotaExhausted: exhausted(subscription?.window5h) || exhausted(subscription?.window1w),
    balanceFen,
    runwayDays,
    lowBalance,
    runway,
  };
}
