// Long-lived API keys, redeem codes and the invitation codes of distributors.

import { createHash } from "node:crypto";
import { requireSession } from "../access";
import { fieldsOf, Refusal, wildcard, type Endpoints } from "../http";
import { activePlan } from "../billing";
import {
  DAY_MS,
  newId,
  type Account,
  type Device,
  type Distributor,
  type OfferedPlan,
  type RedeemCode,
  type ServiceState,
  type Team,
} from "../state";
import { latestExpiry, ownedTeam, SEAT_DAYS } from "../teams";

const MAX_PERSONAL_KEYS = 2;
const MAX_KEY_CONCURRENCY = 4;
const MAX_KEY_NAME = 40;

const digest = (key: string) => createHash("sha256").update(key).digest("hex");

const TRIAL_DAYS = 3;
/** What the new user's gift brings one who already has a plan. */
const GIFT_CREDIT_FEN = 2_000;

/** A code the service issued, or an invitation code of a distributor. */
type Found =
  | { kind: "redeem"; code: RedeemCode }
  | { kind: "invitation"; distributor: Distributor; single?: Distributor["codes"][number] };

function findCode(state: ServiceState, account: Account, text: string): Found {
  const wanted = text.trim().toUpperCase();
  const code = state.redeemCodes.find((each) => each.code === wanted);
  if (code) {
    if (code.redeemedBy) throw new Refusal(409, "code_used", "兑换码已被使用");
    if (code.expiresAtMs !== undefined && code.expiresAtMs <= Date.now()) {
      throw new Refusal(410, "code_expired", "兑换码已过期");
    }
    return { kind: "redeem", code };
  }
  for (const { distributor } of state.accounts) {
    const single = distributor?.codes.find((each) => each.code === wanted);
    if (!distributor || (!single && distributor.permanentCode?.code !== wanted)) continue;
    if (account.distributor) {
      throw new Refusal(409, "own_code", "邀请码用于邀请他人,您本人的账户无法兑换");
    }
    if (single && single.status !== "active") {
      throw new Refusal(409, "code_used", "兑换码已被使用");
    }
    return { kind: "invitation", distributor, single };
  }
  throw new Refusal(404, "invalid_code", "兑换码无效");
}

/** The team that a team code goes to: the one the redeemer works in, which they must own. */
function teamFor(state: ServiceState, account: Account, device: Device): Team {
  if (!device.activeWorkspaceId) {
    throw new Refusal(409, "team_required", "请先切换到要入账的团队空间");
  }
  return ownedTeam(state, account, device.activeWorkspaceId);
}

function seatTerm(team: Team) {
  const aligned = latestExpiry(team);
  return {
    alignedToCurrentTerm: aligned > 0,
    seatExpiresMs: aligned || Date.now() + SEAT_DAYS * DAY_MS,
  };
}

/** The new user's gift: a trial without a plan, else credits. */
function giftOf(state: ServiceState, account: Account) {
  return activePlan(account)
    ? { kind: "credit" as const, fen: GIFT_CREDIT_FEN }
    : { kind: "trial" as const, planName: state.plans[0]!.name };
}

function contentOf(state: ServiceState, account: Account, device: Device, code: RedeemCode) {
  const plan = state.plans.find(({ id }) => id === code.planId);
  const team = code.type.startsWith("team_") ? teamFor(state, account, device) : null;
  const term = team && code.type === "team_seat" ? seatTerm(team) : null;
  return {
    kind: "redeem",
    type: code.type,
    amountFen: code.amountFen ?? 0,
    planName: plan?.name,
    ...(team && { workspaceName: team.name }),
    ...(code.type === "team_seat" && { seatCount: code.seatCount ?? 0 }),
    ...(term && {
      alignedToCurrentTerm: term.alignedToCurrentTerm,
      seatExpiresAt: new Date(term.seatExpiresMs).toISOString(),
    }),
    expiresAt: code.expiresAtMs === undefined ? null : new Date(code.expiresAtMs).toISOString(),
  };
}

function grantPlan(account: Account, plan: OfferedPlan, days: number): void {
  const from = Math.max(Date.now(), account.plan?.expiresAtMs ?? 0);
  account.plan = {
    id: plan.id,
    name: plan.name,
    expiresAtMs: from + days * DAY_MS,
    cap5hFen: plan.cap5h,
    cap1wFen: plan.cap1w,
  };
}

function claimGift(state: ServiceState, account: Account, found: Found & { kind: "invitation" }) {
  if (account.giftClaimed) throw new Refusal(409, "gift_claimed", "你已领过新人礼,无法重复领取。");
  const gift = giftOf(state, account);
  if (gift.kind === "trial") grantPlan(account, state.plans[0]!, TRIAL_DAYS);
  else account.balanceFen += gift.fen;
  account.giftClaimed = true;
  if (found.single) {
    found.single.status = "redeemed";
    found.single.redeemedPhone = `${account.phone.slice(0, 3)}****${account.phone.slice(-4)}`;
  } else if (found.distributor.permanentCode) {
    found.distributor.permanentCode.usedCount += 1;
  }
  account.redemptions.push({
    id: newId("redeem_"),
    redeemedAtMs: Date.now(),
    ...(gift.kind === "trial"
      ? { type: "plan", planName: gift.planName }
      : { type: "wallet", amountFen: gift.fen }),
    note: "新人礼",
  });
  return gift;
}

/** Redeems `code`: `content` is what the redeemer was shown, the seats' expiry among it. */
function applyCode(
  state: ServiceState,
  account: Account,
  device: Device,
  code: RedeemCode,
  content: ReturnType<typeof contentOf>,
) {
  const plan = state.plans.find(({ id }) => id === code.planId);
  if ((code.type === "plan" || code.type === "team_seat") && !plan) {
    throw new Refusal(404, "plan_not_found", "套餐不存在");
  }
  const team = code.type.startsWith("team_") ? teamFor(state, account, device) : null;
  if (code.type === "wallet") account.balanceFen += code.amountFen ?? 0;
  else if (code.type === "plan") grantPlan(account, plan!, plan!.periodDays);
  else if (code.type === "team_wallet") team!.balanceFen += code.amountFen ?? 0;
  else {
    const seatExpiresMs = Date.parse(content.seatExpiresAt ?? "");
    for (let n = 0; n < (code.seatCount ?? 0); n++) {
      team!.seats.push({
        id: newId("seat_"),
        planId: plan!.id,
        paidFen: 0,
        bonusFen: 0,
        startsAtMs: Date.now(),
        expiresAtMs: seatExpiresMs,
        assignedUserId: null,
      });
    }
  }
  code.redeemedBy = account.id;
  account.redemptions.push({
    id: newId("redeem_"),
    redeemedAtMs: Date.now(),
    type: code.type,
    amountFen: code.amountFen,
    planName: plan?.name,
    seatCount: code.seatCount,
    workspaceName: team?.name,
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
      const { account, device } = requireSession(state, request);
      const found = findCode(state, account, fieldsOf(request).text("code"));
      if (found.kind === "invitation") {
        const gift = giftOf(state, account);
        return { preview: { kind: "gift", gift, alreadyClaimed: !!account.giftClaimed } };
      }
      return { preview: contentOf(state, account, device, found.code) };
    },

    "POST /api/billing/redeem"(request) {
      const { account, device } = requireSession(state, request);
      const found = findCode(state, account, fieldsOf(request).text("code"));
      if (found.kind === "invitation") {
        return { result: { kind: "gift", gift: claimGift(state, account, found) } };
      }
      const content = contentOf(state, account, device, found.code);
      applyCode(state, account, device, found.code, content);
      const { expiresAt: _validity, ...result } = content;
      return { result };
    },
  };
}
