import type * as api from "../../../ui/src/frame/service/records";
import { issueTicket, redeemTicket, requireCode, requirePhone, requireSession } from "../access";
import { activePlan, quotaWindows } from "../billing";
import { fieldsOf, Refusal, type Endpoints } from "../http";
import { findAccount, type Account, type ServiceState, type Team } from "../state";
import { seatOf, spaceOf } from "../teams";
import { summariseUsage } from "./usage";

function describeAccount({ id, phone, balanceFen }: Account): api.Account {
  return { balance: { amountFen: balanceFen }, user: { id, phone } };
}

function describeSubscription(state: ServiceState, account: Account): api.Subscription {
  const plan = activePlan(account);
  if (!plan) return { active: false, plan: null };
  const offered = state.plans.find(({ id }) => id === plan.id);
  return {
    active: true,
    plan: offered ? { ...offered, name: plan.name } : { name: plan.name },
    expiresAt: new Date(plan.expiresAtMs).toISOString(),
    isTrial: false,
    boostPacks: plan.boostPacks ?? 0,
    allowOverflow: account.allowOverflow,
    ...quotaWindows(account, plan),
  };
}

/** In a team: its wallet, and the plan of the seat that the member holds. */
function teamOverview(state: ServiceState, team: Team, account: Account): api.AccountOverview {
  const seat = seatOf(team, account);
  const plan = seat && state.plans.find(({ id }) => id === seat.planId);
  return {
    account: {
      balance: { amountFen: team.balanceFen },
      user: { id: account.id, phone: account.phone },
    },
    subscription: plan
      ? { active: true, plan, expiresAt: new Date(seat.expiresAtMs).toISOString(), isTrial: false }
      : { active: false, plan: null },
    usage: null,
    apiKeyAccess: state.apiKeyAccess,
  };
}

export function accountEndpoints(state: ServiceState): Endpoints {
  return {
    "GET /api/account/overview"(request): api.AccountOverview {
      const { account } = requireSession(state, request);
      const team = spaceOf(state, request, account);
      if (team) return teamOverview(state, team, account);
      return {
        account: describeAccount(account),
        subscription: describeSubscription(state, account),
        usage: summariseUsage(account, "today"),
        apiKeyAccess: state.apiKeyAccess,
      };
    },

    "GET /api/account": (request) => describeAccount(requireSession(state, request).account),

    "GET /api/subscription/status": (request) =>
      describeSubscription(state, requireSession(state, request).account),

    "POST /api/subscription/overflow"(request) {
      requireSession(state, request).account.allowOverflow = fieldsOf(request).flag("allow");
      return {};
    },

    "POST /api/account/phone/verify-old"(request) {
      const { account } = requireSession(state, request);
      requireCode(fieldsOf(request).text("code"));
      return { ticket: issueTicket(state, { purpose: "change-phone", phone: account.phone }) };
    },

    "POST /api/account/phone"(request) {
      const { account } = requireSession(state, request);
      const fields = fieldsOf(request);
      const phone = requirePhone(fields.text("phone"));
      requireCode(fields.text("code"));
      if (findAccount(state, phone)) throw new Refusal(409, "phone_taken", "该手机号已被注册");
      if (redeemTicket(state, fields.text("ticket"), "change-phone") !== account.phone) {
        throw new Refusal(403, "forbidden", "请先验证当前手机号");
      }
      account.phone = phone;
      return { user: describeAccount(account).user };
    },
  };
}
