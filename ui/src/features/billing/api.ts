import { apiRequest } from "@/frame/service/client";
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

const post = <T>(path: string, body: object = {}) => apiRequest<T>(path, { method: "POST", body });
const order = (id: string) => `/api/billing/order/${encodeURIComponent(id)}`;

/** The service's purchases and their records. Each fails with `ApiError` or `RelayOfflineError`. */
export const billingApi = {
  subscriptionPlans: () => apiRequest<PlanList>("/api/subscription/plans"),
  recharge: (amountFen: number) =>
    post<PlacedOrder>("/api/billing/recharge", { amountFen, method: "alipay" }),
  subscribe: (planId: string) => post<PlacedOrder>("/api/subscription/subscribe", { planId }),
  upgradePreview: (planId: string) =>
    post<UpgradePreview>("/api/subscription/upgrade/preview", { planId }),
  upgrade: (planId: string) => post<PlacedOrder>("/api/subscription/upgrade", { planId }),
  boostPreview: () => apiRequest<BoostPreview>("/api/subscription/boost/preview?packs=1"),
  buyBoost: (packs: number) => post<PlacedOrder>("/api/subscription/boost", { packs }),
  order: (id: string) => apiRequest<OrderState>(order(id)),
  repayOrder: (id: string) => post<{ payUrl: string }>(`${order(id)}/pay`),
  cancelOrder: (id: string) => post<unknown>(`${order(id)}/cancel`),
  subscribeTeamSeats: (body: SeatPurchase) => post<SeatOrder>("/api/team/seats/subscribe", body),
  rechargeRecords: () => apiRequest<{ items: OrderRecord[] }>("/api/billing/records"),
  redeemRecords: () => apiRequest<{ items: RedeemRecord[] }>("/api/billing/redeem/records"),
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
