// What the service answers about plans, orders and payments. Money is in fen throughout.

export interface Plan {
  id: string;
  name: string;
  tier?: string | null;
  scenario?: string | null;
  features?: string[] | null;
  periodDays: number;
  priceFen: number;
  cap5h: number;
  cap1w: number;
}

export interface PlanList {
  plans: Plan[];
}

/** What every purchase answers with. */
export interface PlacedOrder {
  orderId: string;
  payUrl: string;
  amountFen: number;
}

export type OrderStatus = "pending" | "paid" | "expired";

export interface OrderState {
  orderId: string;
  status: OrderStatus | string;
  /** Set when the payment arrived but what it bought could not be provided. */
  exceptionState?: string | null;
}

export type OrderKind = "wallet" | "plan" | "upgrade" | "boost" | "system_gift";

export interface OrderRecord {
  orderId: string;
  createdAt: string;
  amountFen: number;
  status: OrderStatus | string;
  method?: "alipay" | "wechat" | string | null;
  kind?: OrderKind | string | null;
  planName?: string | null;
  boostPacks?: number | null;
  workspaceId?: string | null;
  seatCount?: number | null;
  exceptionState?: "pending" | "resolved" | string | null;
  refundedFen?: number | null;
  invoiceStatus?: string | null;
  invoiceApplicationId?: string | null;
}

export type RedeemType = "wallet" | "plan" | "team_wallet" | "team_seat";

export interface RedeemRecord {
  id: string;
  redeemedAt: string;
  type: RedeemType | string;
  amountFen?: number | null;
  planName?: string | null;
  seatCount?: number | null;
  workspaceName?: string | null;
  note?: string | null;
}

export interface UpgradeQuote {
  fromPlanName: string;
  toPlanName: string;
  diffFen: number;
  refundFen: number;
  expiresAt: string;
  remainingDays: number;
  boostPacks: number;
  boostCap5h: number;
  boostCap1w: number;
}

export interface UpgradePreview {
  upgradable: boolean;
  quote?: UpgradeQuote;
  reason?: string;
}

export interface BoostPreview {
  planName: string;
  expiresAt: string;
  remainingDays: number;
  perPackFen: number;
  currentCap5h: number;
  currentCap1w: number;
  afterCap5h: number;
  afterCap1w: number;
  boostPacksOwned?: number;
  upgradeOption?: {
    thresholdPacks: number;
    planName: string;
    upgradeFen: number;
    afterCap1w: number;
  } | null;
}
