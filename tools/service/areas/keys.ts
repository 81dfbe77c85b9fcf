// Long-lived API keys and redeem codes.

import { createHash } from "node:crypto";
import { requireSession } from "../access";
import { fieldsOf, Refusal, wildcard, type Endpoints } from "../http";
import { DAY_MS, newId, type Account, type RedeemCode, type ServiceState } from "../state";

const MAX_PERSONAL_KEYS = 2;
const MAX_KEY_CONCURRENCY = 4;
const MAX_KEY_NAME = 40;

const digest = (key: string) => createHash("sha256").update(key).digest("hex");

function findCode(state: ServiceState, text: string): RedeemCode {
  const code = state.redeemCodes.find((each) => each.code === text.trim().toUpperCase());
  if (!code) throw new Refusal(404, "invalid_code", "兑换码无效");
  if (code.redeemedBy) throw new Refusal(409, "code_used", "兑换码已被使用");
  if (code.expiresAtMs !== undefined && code.expiresAtMs <= Date.now()) {
    throw new Refusal(410, "code_expired", "兑换码已过期");
  }
  return code;
}

function contentOf(state: ServiceState, code: RedeemCode) {
  const plan = state.plans.find(({ id }) => id === code.planId);
  return {
    kind: "redeem",
    type: code.type,
    amountFen: code.amountFen ?? 0,
    planName: plan?.name,
    expiresAt: code.expiresAtMs === undefined ? null : new Date(code.expiresAtMs).toISOString(),
  };
}

function applyCode(state: ServiceState, account: Account, code: RedeemCode): void {
  if (code.type === "wallet") account.balanceFen += code.amountFen ?? 0;
  else {
    const plan = state.plans.find(({ id }) => id === code.planId);
    if (!plan) throw new Refusal(404, "plan_not_found", "套餐不存在");
    const from = Math.max(Date.now(), account.plan?.expiresAtMs ?? 0);
    account.plan = {
      id: plan.id,
      name: plan.name,
      expiresAtMs: from + plan.periodDays * DAY_MS,
      cap5hFen: plan.cap5h,
      cap1wFen: plan.cap1w,
    };
  }
  code.redeemedBy = account.id;
  account.redemptions.push({
    id: newId("redeem_"),
    redeemedAtMs: Date.now(),
    type: code.type,
    amountFen: code.amountFen,
    planName: state.plans.find(({ id }) => id === code.planId)?.name,
  });
}

export function keyEndpoints(state: ServiceState): Endpoints {
  const withAccess = (account: Account) => {
    if (!state.apiKeyAccess) throw new Refusal(403, "forbidden", "当前账户未开通长效 API Key");
    return account;
  };
  return {
    "GET /api/relay/api-keys"(request) {
      const account = withAccess(requireSession(state, request).account);
      return {
        keys: account.apiKeys.map(({ id, name, keyHint, totalCreditFen, lastUsedAtMs }) => ({
          id,
          name,
          keyHint,
          totalCreditFen,
          lastUsedAt: lastUsedAtMs === null ? null : new Date(lastUsedAtMs).toISOString(),
        })),
        maxActiveKeys: MAX_PERSONAL_KEYS,
        maxConcurrency: MAX_KEY_CONCURRENCY,
      };
    },

    "POST /api/relay/api-keys"(request) {
      const account = withAccess(requireSession(state, request).account);
      const name = fieldsOf(request).text("name").trim();
      if (!name || name.length > MAX_KEY_NAME) throw new Refusal(400, "invalid_name", "名称无效");
      if (account.apiKeys.length >= MAX_PERSONAL_KEYS) {
        throw new Refusal(409, "key_limit", "密钥数量已达上限");
      }
      const key = newId("sk-pm-");
      account.apiKeys.push({
        id: newId("key_"),
        name,
        sha256: digest(key),
        keyHint: `${key.slice(0, 9)}…${key.slice(-4)}`,
        totalCreditFen: 0,
        lastUsedAtMs: null,
      });
      return { key };
    },

    "DELETE /api/relay/api-keys/*"(request) {
      const account = withAccess(requireSession(state, request).account);
      const id = wildcard(request);
      if (!account.apiKeys.some((key) => key.id === id)) {
        throw new Refusal(404, "not_found", "密钥不存在");
      }
      account.apiKeys = account.apiKeys.filter((key) => key.id !== id);
      return {};
    },

    "POST /api/billing/redeem/preview"(request) {
      requireSession(state, request);
      return { preview: contentOf(state, findCode(state, fieldsOf(request).text("code"))) };
    },

    "POST /api/billing/redeem"(request) {
      const { account } = requireSession(state, request);
      const code = findCode(state, fieldsOf(request).text("code"));
      applyCode(state, account, code);
      const { expiresAt: _validity, ...result } = contentOf(state, code);
      return { result };
    },
  };
}
