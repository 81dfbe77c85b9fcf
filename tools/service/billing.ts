import type { ModelPrice, QuotaWindow } from "../../ui/src/frame/service/records";
import { Refusal } from "./http";
import { DAY_MS, HOUR_MS, type Account, type Charge, type Plan, type TokenUsage } from "./state";

const TOKENS_PER_PRICE = 1_000_000;

export function activePlan({ plan }: Account): Plan | null {
  return plan && plan.expiresAtMs > Date.now() ? plan : null;
}

function slidingWindow(account: Account, lengthMs: number, cap: number): QuotaWindow {
  const charges = account.charges.filter(
    (charge) => charge.paidBy === "plan" && charge.atMs > Date.now() - lengthMs,
  );
  return {
    used: charges.reduce((sum, charge) => sum + charge.costFen, 0),
    cap,
    resetAt: charges[0] ? new Date(charges[0].atMs + lengthMs).toISOString() : null,
  };
}

export function quotaWindows(account: Account, plan: Plan) {
  return {
    window5h: slidingWindow(account, 5 * HOUR_MS, plan.cap5hFen),
    window1w: slidingWindow(account, 7 * DAY_MS, plan.cap1wFen),
  };
}

/** Decides what pays for the next model request, and refuses it when nothing can. */
export function choosePayer(account: Account): Charge["paidBy"] {
  const plan = activePlan(account);
  if (plan) {
    const windows = Object.values(quotaWindows(account, plan));
    if (windows.every(({ used, cap }) => used < cap)) return "plan";
    if (!account.allowOverflow) {
      const code = "usage_limit_reached";
      throw new Refusal(429, code, "本周期套餐额度已用完", { "x-pelmora-gate": code });
    }
  }
  if (account.balanceFen <= 0) throw new Refusal(402, "insufficient_balance", "算力余额不足");
  return "wallet";
}

export function bill(
  account: Account,
  paidBy: Charge["paidBy"],
  price: ModelPrice,
  usage: TokenUsage,
): void {
  const exactCost =
    (usage.inputTokens - usage.cachedTokens) * price.input.ourFen +
    usage.cachedTokens * price.cachedInput.ourFen +
    usage.outputTokens * price.output.ourFen;
  const costFen = Math.ceil(exactCost / TOKENS_PER_PRICE);
  account.charges.push({ ...usage, atMs: Date.now(), model: price.model, costFen, paidBy });
  if (paidBy === "wallet") account.balanceFen -= costFen;
}
