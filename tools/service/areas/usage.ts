import type { PriceList, UsageAmount, UsageSummary } from "../../../ui/src/frame/service/records";
import { requireClient, requireSession } from "../access";
import { Refusal, type Endpoints } from "../http";
import type { Account, Charge, ServiceState } from "../state";

const NAMED_RANGE_DAYS: Record<string, number> = { today: 1, "7d": 7, "14d": 14, "30d": 30 };

/** The local date as in "2026-03-07", which is how Swedish writes it. */
const localDate = (time: Date | number) => new Date(time).toLocaleDateString("sv");

function datesOf(range: string): string[] {
  let first = new Date();
  let last = localDate(first);
  const days = NAMED_RANGE_DAYS[range];
  if (days) {
    first.setDate(first.getDate() - days + 1);
  } else {
    const [, start, end] = /^(\d{4}-\d\d-\d\d)~(\d{4}-\d\d-\d\d)$/.exec(range) ?? [];
    if (!start || !end || start > end) throw new Refusal(400, "invalid_range", "时间范围无效");
    first = new Date(`${start}T12:00`);
    last = end;
  }
  const dates = [];
  for (const day = first; localDate(day) <= last; day.setDate(day.getDate() + 1)) {
    dates.push(localDate(day));
  }
  return dates;
}

function sum(charges: Charge[], amountOf: (charge: Charge) => number): number {
  return charges.reduce((total, charge) => total + amountOf(charge), 0);
}

function total(charges: Charge[]): UsageAmount {
  return {
    tokens: sum(charges, (charge) => charge.inputTokens + charge.outputTokens),
    costFen: sum(charges, (charge) => charge.costFen),
  };
}

function perModel(charges: Charge[]): UsageSummary["byModel"] {
  return [...new Set(charges.map((charge) => charge.model))].map((model) => {
    const own = charges.filter((charge) => charge.model === model);
    return {
      model,
      ...total(own),
      inputTokens: sum(own, (charge) => charge.inputTokens - charge.cachedTokens),
      outputTokens: sum(own, (charge) => charge.outputTokens),
      cacheReadTokens: sum(own, (charge) => charge.cachedTokens),
      cacheCreationTokens: 0,
    };
  });
}

export function summariseUsage(account: Account, range: string): UsageSummary {
  const chargesOn = (date: string) => account.charges.filter((c) => localDate(c.atMs) === date);
  const dates = datesOf(range);
  const charges = dates.flatMap(chargesOn);
  const { tokens, costFen } = total(charges);
  return {
    totalTokens: tokens,
    totalCostFen: costFen,
    todayRequests: chargesOn(localDate(Date.now())).length,
    series: dates.map((date) => ({ date, ...total(chargesOn(date)) })),
    hourly: Array.from({ length: 24 }, (_, hour) => {
      const inHour = charges.filter((charge) => new Date(charge.atMs).getHours() === hour);
      return { hour, ...total(inHour), models: perModel(inHour) };
    }),
    byModel: perModel(charges),
  };
}

export function usageEndpoints(state: ServiceState): Endpoints {
  return {
    "GET /api/usage/summary"(request) {
      const { account } = requireSession(state, request);
      return summariseUsage(account, request.url.searchParams.get("range") ?? "");
    },

    "GET /api/billing/pricing"(request): PriceList {
      requireClient(request);
      return { models: state.prices };
    },
  };
}
