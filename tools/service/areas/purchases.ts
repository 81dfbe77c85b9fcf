// Plans, orders and their payment. Every order is paid on the stand-in's own payment page, which a
// test completes as a user would in the browser.

import type {
  BoostPreview,
  OrderRecord,
  PlacedOrder,
  UpgradePreview,
} from "../../../ui/src/features/billing/records";
import { requireSession } from "../access";
import { activePlan } from "../billing";
import { fieldsOf, Refusal, wildcard, type Endpoints, type ServiceRequest } from "../http";
import {
  DAY_MS,
  newId,
  type Account,
  type OfferedPlan,
  type Order,
  type ServiceState,
  type Team,
} from "../state";
import { isLiveSeat, latestExpiry, ownedTeam, SEAT_DAYS, spaceOf } from "../teams";

const SEAT_MIN_PRICE_FEN = 20_000;
const SEAT_MIN_FIRST = 2;
const SEAT_MAX_MONTHS = 36;
const SEAT_BONUS_RATE = 0.1;

const MIN_RECHARGE_FEN = 100;
const MAX_BOOST_PACKS = 50;
/** Each pack adds this share of the plan's own caps. */
const BOOST_SHARE = 0.2;
const FEN_PER_BOOST_DAY = 100;

const remainingDays = (expiresAtMs: number) =>
  Math.max(0, Math.ceil((expiresAtMs - Date.now()) / DAY_MS));

const dailyPrice = (plan: OfferedPlan) => plan.priceFen / plan.periodDays;

/** The cheapest daily price of a tier, by which tiers are ranked. */
function tierDaily(state: ServiceState, tier: string): number {
  return Math.min(...state.plans.filter((plan) => plan.tier === tier).map(dailyPrice));
}

function offered(state: ServiceState, planId: string): OfferedPlan {
  const plan = state.plans.find(({ id }) => id === planId);
  if (!plan) throw new Refusal(404, "plan_not_found", "目标套餐不存在或已下架");
  return plan;
}

function currentOffered(state: ServiceState, account: Account): OfferedPlan | undefined {
  const plan = activePlan(account);
  return plan?.id ? state.plans.find(({ id }) => id === plan.id) : undefined;
}

function place(
  state: ServiceState,
  request: ServiceRequest,
  account: Account,
  details: Omit<Order, "orderId" | "status" | "method" | "createdAtMs">,
): PlacedOrder {
  if (!Number.isInteger(details.amountFen) || details.amountFen <= 0) {
    throw new Refusal(400, "invalid_amount", "金额无效");
  }
  const order: Order = {
    orderId: newId("order_"),
    status: "pending",
    method: "alipay",
    createdAtMs: Date.now(),
    ...details,
  };
  account.orders.push(order);
  return { orderId: order.orderId, payUrl: payUrl(request, order), amountFen: order.amountFen };
}

const payUrl = ({ url }: ServiceRequest, order: Order) =>
  `${url.origin}/pay/${encodeURIComponent(order.orderId)}`;

function upgradeQuote(state: ServiceState, account: Account, planId: string): UpgradePreview {
  const now = activePlan(account);
  const current = currentOffered(state, account);
  if (!now || !current) return { upgradable: false, reason: "no_active_sub" };
  const target = state.plans.find(({ id }) => id === planId);
  if (!target) return { upgradable: false, reason: "plan_not_found" };
  if (target.tier === current.tier) return { upgradable: false, reason: "not_upgrade" };
  if (tierDaily(state, target.tier) <= tierDaily(state, current.tier)) {
    return { upgradable: false, reason: "downgrade" };
  }
  const days = remainingDays(now.expiresAtMs);
  const refundFen = Math.round(dailyPrice(current) * days);
  const diffFen = Math.round(dailyPrice(target) * days) - refundFen;
  if (diffFen < 100) return { upgradable: false, reason: "diff_too_small" };
  const packs = now.boostPacks ?? 0;
  return {
    upgradable: true,
    quote: {
      fromPlanName: current.name,
      toPlanName: target.name,
      diffFen,
      refundFen,
      expiresAt: new Date(now.expiresAtMs).toISOString(),
      remainingDays: days,
      boostPacks: packs,
      boostCap5h: Math.round(target.cap5h * BOOST_SHARE * packs),
      boostCap1w: Math.round(target.cap1w * BOOST_SHARE * packs),
    },
  };
}

function boostPreview(state: ServiceState, account: Account): BoostPreview {
  const now = activePlan(account);
  if (!now) throw new Refusal(409, "no_active_sub", "当前没有生效中的套餐,无法购买加量包");
  const days = remainingDays(now.expiresAtMs);
  const base = currentOffered(state, account);
  const step5h = Math.round((base?.cap5h ?? now.cap5hFen) * BOOST_SHARE);
  const step1w = Math.round((base?.cap1w ?? now.cap1wFen) * BOOST_SHARE);
  const higher = base
    ? state.plans.find(
        (plan) =>
          plan.periodDays === base.periodDays &&
          tierDaily(state, plan.tier) > tierDaily(state, base.tier),
      )
    : undefined;
  const upgrade = higher && upgradeQuote(state, account, higher.id).quote;
  const perPackFen = FEN_PER_BOOST_DAY * days;
  return {
    planName: now.name,
    expiresAt: new Date(now.expiresAtMs).toISOString(),
    remainingDays: days,
    perPackFen,
    currentCap5h: now.cap5hFen,
    currentCap1w: now.cap1wFen,
    afterCap5h: now.cap5hFen + step5h,
    afterCap1w: now.cap1wFen + step1w,
    boostPacksOwned: now.boostPacks ?? 0,
    upgradeOption:
      higher && upgrade
        ? {
            thresholdPacks: Math.max(1, Math.ceil(upgrade.diffFen / Math.max(1, perPackFen))),
            planName: higher.name,
            upgradeFen: upgrade.diffFen,
            afterCap1w: higher.cap1w,
          }
        : null,
  };
}

/** Prices a seat order as the billing view does, and refuses what it would not offer. */
function priceSeats(state: ServiceState, team: Team, seats: NonNullable<Order["seats"]>) {
  const { operation, items, monthCount } = seats;
  const expiry = latestExpiry(team);
  if (operation === "renew") {
    const live = team.seats.filter(isLiveSeat);
    if (!live.length) throw new Refusal(409, "no_seats", "暂无有效席位");
    const amountFen = live.reduce((sum, seat) => sum + offered(state, seat.planId).priceFen, 0);
    return { amountFen: amountFen * monthCount, seatCount: live.length, targetMs: expiry };
  }
  let amountFen = 0;
  let seatCount = 0;
  const days = Math.max(1, Math.ceil((expiry - Date.now()) / DAY_MS));
  for (const { planId, seatCount: count } of items) {
    const plan = offered(state, planId);
    if (plan.periodDays !== SEAT_DAYS || plan.priceFen < SEAT_MIN_PRICE_FEN) {
      throw new Refusal(400, "not_seat_plan", "该套餐不能作为团队席位");
    }
    const unit =
      operation === "add"
        ? Math.max(1, Math.ceil((plan.priceFen * days) / SEAT_DAYS))
        : plan.priceFen * monthCount;
    amountFen += unit * count;
    seatCount += count;
  }
  if (operation === "add" && !expiry) throw new Refusal(409, "no_seats", "暂无有效席位");
  if (seatCount < (operation === "initial" ? SEAT_MIN_FIRST : 1)) {
    throw new Refusal(400, "too_few_seats", "席位数量不足");
  }
  const targetMs = operation === "add" ? expiry : Date.now() + monthCount * SEAT_DAYS * DAY_MS;
  return { amountFen, seatCount, targetMs };
}

function provideSeats(state: ServiceState, order: Order): void {
  const team = state.teams.find(({ id }) => id === order.workspaceId);
  if (!team || !order.seats) throw new Refusal(409, "team_gone", "团队不存在");
  const { operation, items, monthCount } = order.seats;
  if (operation === "renew") {
    for (const seat of team.seats.filter(isLiveSeat)) {
      seat.expiresAtMs += monthCount * SEAT_DAYS * DAY_MS;
    }
  } else {
    const { targetMs } = priceSeats(state, team, order.seats);
    for (const { planId, seatCount } of items) {
      const unit = Math.round(order.amountFen / (order.seatCount || 1));
      for (let n = 0; n < seatCount; n++) {
        team.seats.push({
          id: newId("seat_"),
          planId,
          paidFen: unit,
          bonusFen: Math.round(unit * SEAT_BONUS_RATE),
          startsAtMs: Date.now(),
          expiresAtMs: targetMs,
          assignedUserId: null,
        });
      }
    }
  }
  team.balanceFen += Math.max(0, Math.round(order.amountFen * SEAT_BONUS_RATE));
}

/** What a payment brings. */
function provide(state: ServiceState, account: Account, order: Order): void {
  const now = activePlan(account);
  if (order.seats) return provideSeats(state, order);
  switch (order.kind) {
    case "wallet": {
      const team = state.teams.find(({ id }) => id === order.workspaceId);
      if (team) team.balanceFen += order.amountFen;
      else account.balanceFen += order.amountFen;
      return;
    }
    case "plan": {
      const plan = offered(state, order.planId ?? "");
      const from = now && now.id === plan.id ? now.expiresAtMs : Date.now();
      account.plan = {
        id: plan.id,
        name: plan.name,
        expiresAtMs: from + plan.periodDays * DAY_MS,
        cap5hFen: plan.cap5h,
        cap1wFen: plan.cap1w,
        boostPacks: 0,
      };
      return;
    }
    case "upgrade": {
      const plan = offered(state, order.planId ?? "");
      if (!now) throw new Refusal(409, "no_active_sub", "当前没有生效中的套餐");
      const packs = now.boostPacks ?? 0;
      account.plan = {
        ...now,
        id: plan.id,
        name: plan.name,
        cap5hFen: Math.round(plan.cap5h * (1 + BOOST_SHARE * packs)),
        cap1wFen: Math.round(plan.cap1w * (1 + BOOST_SHARE * packs)),
      };
      return;
    }
    case "boost": {
      if (!now) throw new Refusal(409, "no_active_sub", "当前没有生效中的套餐");
      const preview = boostPreview(state, account);
      const packs = order.boostPacks ?? 0;
      now.cap5hFen += (preview.afterCap5h - preview.currentCap5h) * packs;
      now.cap1wFen += (preview.afterCap1w - preview.currentCap1w) * packs;
      now.boostPacks = (now.boostPacks ?? 0) + packs;
    }
  }
}

function findOrder(state: ServiceState, orderId: string) {
  for (const account of state.accounts) {
    const order = account.orders.find((each) => each.orderId === orderId);
    if (order) return { account, order };
  }
  throw new Refusal(404, "order_not_found", "订单不存在");
}

/** Completes an order as its payment page does. */
export function payOrder(state: ServiceState, orderId: string): Order {
  const { account, order } = findOrder(state, orderId);
  if (order.status !== "pending") throw new Refusal(409, "order_closed", "订单已关闭");
  order.status = "paid";
  if (state.provisioningFails) order.exceptionState = "pending";
  else provide(state, account, order);
  return order;
}

function ownOrder(state: ServiceState, request: ServiceRequest, fromEnd: number) {
  const { account } = requireSession(state, request);
  const orderId = wildcard(request, fromEnd);
  const order = account.orders.find((each) => each.orderId === orderId);
  if (!order) throw new Refusal(404, "order_not_found", "订单不存在");
  return order;
}

function describeOrder(order: Order): OrderRecord {
  const { createdAtMs, planId: _planId, seats: _seats, ...rest } = order;
  return { ...rest, createdAt: new Date(createdAtMs).toISOString() };
}

const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (char) => `&#${char.charCodeAt(0)};`);

function paymentPage(order: Order, done: boolean): string {
  const amount = `¥${(order.amountFen / 100).toFixed(2)}`;
  const body = done
    ? "<p>付款成功,可以回到 Pelmora 了。</p>"
    : `<form method="post"><button type="submit">确认付款 ${amount}</button></form>`;
  return `<!doctype html><meta charset="utf-8"><title>收银台</title><h1>收银台 · ${amount}</h1><p>订单 ${escapeHtml(order.orderId)}</p>${body}`;
}

export function purchaseEndpoints(state: ServiceState): Endpoints {
  return {
    "GET /api/subscription/plans"(request) {
      requireSession(state, request);
      return { plans: state.plans };
    },

    "POST /api/billing/recharge"(request) {
      const { account } = requireSession(state, request);
      const fields = fieldsOf(request);
      const amountFen = fields.number("amountFen");
      if (fields.text("method") !== "alipay") {
        throw new Refusal(400, "invalid_method", "不支持的支付方式");
      }
      if (!Number.isInteger(amountFen) || amountFen < MIN_RECHARGE_FEN) {
        throw new Refusal(400, "invalid_amount", "最低充值金额 ¥1");
      }
      const team = spaceOf(state, request, account);
      return place(state, request, account, {
        kind: "wallet",
        amountFen,
        ...(team && { workspaceId: team.id }),
      });
    },

    "POST /api/team/seats/subscribe"(request) {
      const { account, device } = requireSession(state, request);
      const team = ownedTeam(state, account, device.activeWorkspaceId ?? "");
      const body = JSON.parse(request.body.toString() || "{}") as Record<string, unknown>;
      const operation = body.operation;
      if (operation !== "initial" && operation !== "add" && operation !== "renew") {
        throw new Refusal(400, "invalid_request", "参数 operation 无效");
      }
      const monthCount = operation === "add" ? 1 : Number(body.monthCount);
      if (!Number.isInteger(monthCount) || monthCount < 1 || monthCount > SEAT_MAX_MONTHS) {
        throw new Refusal(400, "invalid_request", "参数 monthCount 无效");
      }
      const items = operation === "renew" ? [] : body.items;
      if (
        !Array.isArray(items) ||
        !items.every(
          (item: { planId?: unknown; seatCount?: unknown }) =>
            typeof item.planId === "string" &&
            Number.isInteger(item.seatCount) &&
            Number(item.seatCount) >= 0 &&
            Number(item.seatCount) <= 99,
        )
      ) {
        throw new Refusal(400, "invalid_request", "参数 items 无效");
      }
      const seats = { operation, items, monthCount } as NonNullable<Order["seats"]>;
      const { amountFen, seatCount, targetMs } = priceSeats(state, team, seats);
      const placed = place(state, request, account, {
        kind: "plan",
        amountFen,
        workspaceId: team.id,
        seatCount,
        seats,
        planName: items.length === 1 ? offered(state, items[0].planId).name : undefined,
      });
      return {
        ...placed,
        operation,
        monthCount,
        targetExpiresAt: new Date(targetMs).toISOString(),
        bonusFen: Math.round(amountFen * SEAT_BONUS_RATE),
        seatCount,
      };
    },

    "POST /api/subscription/subscribe"(request) {
      const { account } = requireSession(state, request);
      const plan = offered(state, fieldsOf(request).text("planId"));
      const current = currentOffered(state, account);
      if (current && current.tier !== plan.tier && activePlan(account)) {
        const refusal = upgradeQuote(state, account, plan.id);
        throw new Refusal(
          409,
          refusal.reason ?? "downgrade",
          "当前套餐生效中,请升级或到期后再订购",
        );
      }
      return place(state, request, account, {
        kind: "plan",
        amountFen: plan.priceFen,
        planId: plan.id,
        planName: plan.name,
      });
    },

    "POST /api/subscription/upgrade/preview"(request) {
      const { account } = requireSession(state, request);
      return upgradeQuote(state, account, fieldsOf(request).text("planId"));
    },

    "POST /api/subscription/upgrade"(request) {
      const { account } = requireSession(state, request);
      const planId = fieldsOf(request).text("planId");
      const { quote, reason } = upgradeQuote(state, account, planId);
      if (!quote) throw new Refusal(409, reason ?? "not_upgradable", "暂时无法升级");
      return place(state, request, account, {
        kind: "upgrade",
        amountFen: quote.diffFen,
        planId,
        planName: quote.toPlanName,
      });
    },

    "GET /api/subscription/boost/preview"(request) {
      return boostPreview(state, requireSession(state, request).account);
    },

    "POST /api/subscription/boost"(request) {
      const { account } = requireSession(state, request);
      const packs = fieldsOf(request).number("packs");
      if (!Number.isInteger(packs) || packs < 1 || packs > MAX_BOOST_PACKS) {
        throw new Refusal(400, "invalid_packs", "加量包份数无效");
      }
      const preview = boostPreview(state, account);
      return place(state, request, account, {
        kind: "boost",
        amountFen: preview.perPackFen * packs,
        planName: preview.planName,
        boostPacks: packs,
      });
    },

    "GET /api/billing/order/*"(request) {
      const { orderId, status, exceptionState } = ownOrder(state, request, 0);
      if (state.lostOrderAnswers > 0) {
        state.lostOrderAnswers--;
        throw new Refusal(502, "bad_gateway", "网关错误");
      }
      return { orderId, status, ...(exceptionState && { exceptionState }) };
    },

    "POST /api/billing/order/*/pay"(request) {
      const order = ownOrder(state, request, 1);
      if (order.status !== "pending") throw new Refusal(409, "order_closed", "订单已关闭");
      return { payUrl: payUrl(request, order) };
    },

    "POST /api/billing/order/*/cancel"(request) {
      const order = ownOrder(state, request, 1);
      if (order.status !== "pending") throw new Refusal(409, "order_closed", "订单已关闭");
      order.status = "expired";
      return {};
    },

    "GET /api/billing/records"(request) {
      const { account } = requireSession(state, request);
      const team = spaceOf(state, request, account);
      const orders = account.orders.filter((order) => order.workspaceId === team?.id);
      return { items: orders.map(describeOrder).reverse() };
    },

    "GET /api/billing/redeem/records"(request) {
      const { account } = requireSession(state, request);
      const items = account.redemptions.map(({ redeemedAtMs, ...rest }) => ({
        ...rest,
        redeemedAt: new Date(redeemedAtMs).toISOString(),
      }));
      return { items: items.reverse() };
    },

    "GET /pay/*"(request, response) {
      const { order } = findOrder(state, wildcard(request));
      response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      response.end(paymentPage(order, order.status === "paid"));
    },

    "POST /pay/*"(request, response) {
      const order = payOrder(state, wildcard(request));
      response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      response.end(paymentPage(order, true));
    },
  };
}
