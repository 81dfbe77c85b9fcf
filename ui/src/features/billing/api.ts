import { apiRequest } from "@/frame/service/client";
import { holding, isNumber, isRecord, isText, listOf, optional } from "@/frame/service/shapes";
import type {
  BoostPreview,
  OrderRecord,
  OrderState,
  PlacedOrder,
  PlanList,
  RedeemRecord,
  UpgradePreview,
} from "./records";

export interface SeatPurchase {
  operation: "initial" | "add" | "renew";
  items?: { planId: string; seatCount: number }[];
  monthCount?: number;
}

export interface SeatOrder extends PlacedOrder {
  operation?: SeatPurchase["operation"];
  monthCount?: number;
  targetExpiresAt?: string;
  bonusFen?: number;
  seatCount?: number;
}

const isPlan = (value: unknown) =>
  isRecord(value) &&
  isText(value.id) &&
  ["periodDays", "priceFen", "cap5h", "cap1w"].every((figure) => isNumber(value[figure])) &&
  optional(listOf(isText))(value.features);
/** A plan's name is shown trimmed, so where there is one it is a text. */
const isOrderRecord = (value: unknown) =>
  isRecord(value) && isNumber(value.amountFen) && optional(isText)(value.planName);
const isRedeemRecord = (value: unknown) =>
  isRecord(value) && optional(isText)(value.planName) && optional(isText)(value.note);

/** The figures of the boost dialog: the price of a pack and the caps before and after it. */
const BOOST_FIGURES = [
  "perPackFen",
  "remainingDays",
  "currentCap5h",
  "currentCap1w",
  "afterCap5h",
  "afterCap1w",
];
const isBoostPreview = (value: unknown) =>
  isRecord(value) &&
  BOOST_FIGURES.every((figure) => isNumber(value[figure])) &&
  optional(isNumber)(value.boostPacksOwned) &&
  optional(
    (offer) => isRecord(offer) && isNumber(offer.thresholdPacks) && isNumber(offer.upgradeFen),
  )(value.upgradeOption);

/** An upgrade's quote, where there is one, with the amounts that the offer and the dialog show. */
const isUpgradePreview = (value: unknown) =>
  isRecord(value) &&
  optional(
    (quote) =>
      isRecord(quote) &&
      isNumber(quote.diffFen) &&
      isNumber(quote.refundFen) &&
      optional(isText)(quote.fromPlanName) &&
      optional(isText)(quote.toPlanName),
  )(value.quote);

const post = <T>(path: string, body: object = {}) => apiRequest<T>(path, { method: "POST", body });
const order = (id: string) => `/api/billing/order/${encodeURIComponent(id)}`;

/** The service's purchases and their records. Each fails with `ApiError` or `RelayOfflineError`. */
export const billingApi = {
  subscriptionPlans: () =>
    apiRequest<PlanList>("/api/subscription/plans", { accepts: holding("plans", listOf(isPlan)) }),
  recharge: (amountFen: number) =>
    post<PlacedOrder>("/api/billing/recharge", { amountFen, method: "alipay" }),
  subscribe: (planId: string) => post<PlacedOrder>("/api/subscription/subscribe", { planId }),
  upgradePreview: (planId: string) =>
    apiRequest<UpgradePreview>("/api/subscription/upgrade/preview", {
      method: "POST",
      body: { planId },
      accepts: isUpgradePreview,
    }),
  upgrade: (planId: string) => post<PlacedOrder>("/api/subscription/upgrade", { planId }),
  boostPreview: () =>
    apiRequest<BoostPreview>("/api/subscription/boost/preview?packs=1", {
      accepts: isBoostPreview,
    }),
  buyBoost: (packs: number) => post<PlacedOrder>("/api/subscription/boost", { packs }),
  order: (id: string) => apiRequest<OrderState>(order(id)),
  repayOrder: (id: string) => post<{ payUrl: string }>(`${order(id)}/pay`),
  cancelOrder: (id: string) => post<unknown>(`${order(id)}/cancel`),
  subscribeTeamSeats: (body: SeatPurchase) => post<SeatOrder>("/api/team/seats/subscribe", body),
  rechargeRecords: () =>
    apiRequest<{ items: OrderRecord[] }>("/api/billing/records", {
      accepts: holding("items", listOf(isOrderRecord)),
    }),
  redeemRecords: () =>
    apiRequest<{ items: RedeemRecord[] }>("/api/billing/redeem/records", {
      accepts: holding("items", listOf(isRedeemRecord)),
    }),
};

export const billingKeys = {
  plans: ["subscription-plans"],
  order: (id: string) => ["order", id],
  records: ["recharge-records"],
  redeemRecords: ["redeem-records"],
  upgradePreview: ["upgrade-preview"],
  boostPreview: ["boostPreview"],
  teamBilling: ["team-workspace-billing"],
} as const;
