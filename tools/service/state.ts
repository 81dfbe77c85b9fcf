// Everything the service remembers. It is plain data, so that a test can arrange or inspect it
// directly and the command can keep it in a file.

import { randomBytes } from "node:crypto";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import type {
  ModelPrice,
  PublishedAnnouncement,
  UpstreamStatus,
} from "../../ui/src/frame/service/records";

export const DEMO_PHONE = "13800138000";
export const DEMO_INVITE_CODE = "DEMO-2026-0001";
/** Credits ¥100, once. */
export const DEMO_REDEEM_CODE = "GIFT-2026-0100";
/** Credits ¥500 to the wallet of the team one works in, once. */
export const DEMO_TEAM_WALLET_CODE = "TEAM-2026-0500";
/** Grants the team one works in two seats of the standard plan, once. */
export const DEMO_TEAM_SEAT_CODE = "SEAT-2026-0002";
/** Every number is sent this code. */
export const SIGN_IN_CODE = "246810";
export const DEFAULT_MODEL = "gpt-5.6-sol";

export const HOUR_MS = 3_600_000;
export const DAY_MS = 24 * HOUR_MS;

/** A signed-in installation. */
export interface Device {
  kind: "desktop" | "mobile";
  deviceId: string;
  label: string | null;
  createdAtMs: number;
  lastSeenAtMs: number | null;
  sessionToken: string;
  /** Issued on first use, and null again once revoked. */
  relayKey: string | null;
  activeWorkspaceId: string | null;
  /** The body of the last presence report. */
  presence: Record<string, unknown> | null;
}

export interface Plan {
  /** The offered plan that it was bought as; none for one arranged by a test. */
  id?: string;
  name: string;
  boostPacks?: number;
  expiresAtMs: number;
  cap5hFen: number;
  cap1wFen: number;
}

export interface TokenUsage {
  /** Includes the cached ones. */
  inputTokens: number;
  cachedTokens: number;
  outputTokens: number;
}

/** One billed model request. */
export interface Charge extends TokenUsage {
  atMs: number;
  model: string;
  costFen: number;
  paidBy: "plan" | "wallet";
}

export interface Account {
  id: string;
  phone: string;
  balanceFen: number;
  plan: Plan | null;
  /** Whether the wallet pays once the plan's quota is used up. */
  allowOverflow: boolean;
  devices: Device[];
  charges: Charge[];
  fallbackConsentEpoch: string | null;
  orders: Order[];
  redemptions: Redemption[];
  apiKeys: LongLivedKey[];
  invoiceTitles: InvoiceTitle[];
  invoices: InvoiceApplication[];
  /** Set for a distributor: the invitation codes it handed out. */
  distributor: Distributor | null;
  /** Whether the new user's gift of an invitation code has been claimed. */
  giftClaimed?: boolean;
}

export interface Distributor {
  commissionRate: number;
  pendingFen: number;
  settledFen: number;
  codes: {
    id: string;
    code: string;
    status: "active" | "redeemed" | "disabled";
    redeemedPhone?: string;
  }[];
  permanentCode: { code: string; usedCount: number } | null;
}

export interface InvoiceTitleValues {
  kind: "personal" | "company";
  invoiceType: "general" | "special";
  name: string;
  taxNo: string;
  email: string;
  address: string;
  phone: string;
  bankName: string;
  bankAccount: string;
}

export interface InvoiceTitle extends InvoiceTitleValues {
  id: string;
  isDefault: boolean;
}

/** A request for one invoice over several paid orders; the stand-in issues it at once. */
export interface InvoiceApplication {
  id: string;
  status: "issued";
  amountFen: number;
  title: InvoiceTitleValues;
  createdAtMs: number;
  issuedAtMs: number;
  invoiceNo: string;
  orderIds: string[];
}

/** A key for the user's own programs. The service keeps its digest, never the key. */
export interface LongLivedKey {
  id: string;
  name: string;
  sha256: string;
  keyHint: string;
  totalCreditFen: number;
  lastUsedAtMs: number | null;
}

/**
 * A code for one redemption: it credits the wallet, grants or extends a plan, credits the wallet
 * of the team the redeemer is working in, or grants that team seats of a plan.
 */
export interface RedeemCode {
  code: string;
  type: "wallet" | "plan" | "team_wallet" | "team_seat";
  amountFen?: number;
  planId?: string;
  /** How many seats a team_seat code grants. */
  seatCount?: number;
  expiresAtMs?: number;
  /** The account that redeemed it. */
  redeemedBy?: string;
}

/** A team workspace: its members share its wallet, and its seats carry their plans. */
export interface Team {
  id: string;
  name: string;
  createdAtMs: number;
  members: TeamMember[];
  balanceFen: number;
  seats: Seat[];
}

export interface TeamMember {
  userId: string;
  remark: string;
  role: "owner" | "member";
  joinedAtMs: number;
}

export interface Seat {
  id: string;
  planId: string;
  paidFen: number;
  bonusFen: number;
  startsAtMs: number;
  expiresAtMs: number;
  assignedUserId: string | null;
}

/** A plan on sale. */
export interface OfferedPlan {
  id: string;
  name: string;
  tier: string;
  scenario: string;
  features: string[];
  periodDays: number;
  priceFen: number;
  cap5h: number;
  cap1w: number;
}

/** A purchase, paid in the browser on the stand-in's payment page. */
export interface Order {
  orderId: string;
  kind: "wallet" | "plan" | "upgrade" | "boost";
  /** What a team's seat order buys. */
  seats?: {
    operation: "initial" | "add" | "renew";
    items: { planId: string; seatCount: number }[];
    monthCount: number;
  };
  seatCount?: number;
  amountFen: number;
  status: "pending" | "paid" | "expired";
  method: "alipay";
  createdAtMs: number;
  planId?: string;
  planName?: string;
  boostPacks?: number;
  workspaceId?: string;
  exceptionState?: "pending" | "resolved";
  invoiceApplicationId?: string;
  invoiceStatus?: "issued";
}

export interface Redemption {
  id: string;
  redeemedAtMs: number;
  type: RedeemCode["type"];
  amountFen?: number;
  planName?: string;
  seatCount?: number;
  workspaceName?: string;
  note?: string;
}

/** A release of the desktop program, as the feed answers with it. */
export interface OfferedRelease {
  version: string;
  notes: string | null;
  /** The package, over HTTPS. */
  url: string;
  /** Base64 of the package's minisign signature file. */
  signature: string;
}

/** Proof that a number's code was entered, good for one further step. */
export interface Ticket {
  purpose: "login" | "register" | "change-phone";
  phone: string;
}

export interface ServiceState {
  accounts: Account[];
  /** Whether a new number needs one of `inviteCodes`, each of which registers one account. */
  inviteRequired: boolean;
  inviteCodes: string[];
  maxComputers: number;
  tickets: Record<string, Ticket>;
  /** Session tokens that another sign-in has pushed out. */
  supersededTokens: string[];
  /** The models on offer. */
  prices: ModelPrice[];
  announcements: PublishedAnnouncement[];
  /** What the release feed offers; none while this build is the newest. */
  release: OfferedRelease | null;
  /** Below this version, clients must update before they go on. */
  minSupportedVersion: string | null;
  upstream: UpstreamStatus["upstream"];
  /** Set while the emergency channel is on offer. */
  fallbackEpoch: string | null;
  capabilities: {
    encodings: string[];
    imagePresign: boolean;
    filePresign: boolean;
    maxConcurrency: number;
  };
  /** The error reports that clients have sent. */
  clientReports: Record<string, unknown>[];
  plans: OfferedPlan[];
  teams: Team[];
  redeemCodes: RedeemCode[];
  /** Whether accounts may make long-lived API keys. */
  apiKeyAccess: boolean;
  /** While set, a payment arrives but what it bought is not provided. */
  provisioningFails: boolean;
  /** How many of the coming answers about an order's status are lost. */
  lostOrderAnswers: number;
}

export function newId(prefix: string): string {
  return prefix + randomBytes(16).toString("hex");
}

export function findAccount(state: ServiceState, phone: string): Account | undefined {
  return state.accounts.find((account) => account.phone === phone);
}

export function addAccount(state: ServiceState, phone: string, details?: Partial<Account>) {
  const account: Account = {
    id: newId("user_"),
    phone,
    balanceFen: 500,
    plan: null,
    allowOverflow: false,
    devices: [],
    charges: [],
    fallbackConsentEpoch: null,
    orders: [],
    redemptions: [],
    apiKeys: [],
    invoiceTitles: [],
    invoices: [],
    distributor: null,
    ...details,
  };
  state.accounts.push(account);
  return account;
}

/** Signs a device in, whatever the limit. */
export function addDevice(account: Account, deviceId: string, details?: Partial<Device>): Device {
  const device: Device = {
    kind: "desktop",
    deviceId,
    label: null,
    createdAtMs: Date.now(),
    lastSeenAtMs: null,
    sessionToken: newId("session_"),
    presence: null,
    relayKey: null,
    activeWorkspaceId: null,
    ...details,
  };
  account.devices.push(device);
  return device;
}

/** Ends a device's session and, with it, its relay key. */
export function removeDevice(account: Account, device: Device): void {
  account.devices = account.devices.filter((other) => other !== device);
}

function price(model: string, input: number, cachedInput: number, output: number): ModelPrice {
  return {
    model,
    input: { ourFen: input },
    cachedInput: { ourFen: cachedInput },
    output: { ourFen: output },
  };
}

function offeredPlan(
  id: string,
  tier: string,
  periodDays: number,
  priceFen: number,
  cap1w: number,
): OfferedPlan {
  const scenarios: Record<string, string> = {
    标准: "适合日常写代码、偶尔跑长任务。",
    专业: "适合每天高强度使用 Codex 的开发者。",
    旗舰: "适合多个任务并行、长时间运行的重度用户。",
  };
  return {
    id,
    name: tier,
    tier,
    scenario: scenarios[tier] ?? "",
    features: ["全部模型可用", "5 小时与每周额度"],
    periodDays,
    priceFen,
    cap5h: Math.round(cap1w / 7.5),
    cap1w,
  };
}

/** Three tiers, each sold by the month, the quarter and the year. */
function offeredPlans(): OfferedPlan[] {
  return [
    offeredPlan("standard-30", "标准", 30, 20_000, 7_500),
    offeredPlan("standard-90", "标准", 90, 54_000, 7_500),
    offeredPlan("standard-365", "标准", 365, 200_000, 7_500),
    offeredPlan("pro-30", "专业", 30, 60_000, 15_000),
    offeredPlan("pro-365", "专业", 365, 600_000, 15_000),
    offeredPlan("max-30", "旗舰", 30, 150_000, 37_500),
  ];
}

/** A healthy service with one account, `DEMO_PHONE`, which has a plan and some balance. */
/** The state that `saveState` left in `file`, over a new one; a new one where there is none. */
export function loadState(file?: string): ServiceState {
  const state = initialState();
  if (file && existsSync(file)) Object.assign(state, JSON.parse(readFileSync(file, "utf8")));
  return state;
}

/** Keeps the state for the next run. It holds sessions, so only the user may read it. */
export function saveState(file: string, state: ServiceState): void {
  writeFileSync(file, JSON.stringify(state), { mode: 0o600 });
}

export function initialState(): ServiceState {
  const state: ServiceState = {
    accounts: [],
    inviteRequired: true,
    inviteCodes: [DEMO_INVITE_CODE],
    maxComputers: 2,
    tickets: {},
    supersededTokens: [],
    prices: [price(DEFAULT_MODEL, 1000, 100, 8000), price("gpt-6-astra", 2000, 200, 12000)],
    announcements: [],
    release: null,
    minSupportedVersion: null,
    upstream: {
      name: "ChatGPT",
      indicator: "operational",
      components: [{ name: "Codex", status: "operational", operational: true }],
      incidents: [],
      recentIncidents: [],
    },
    fallbackEpoch: null,
    capabilities: { encodings: ["zstd"], imagePresign: true, filePresign: true, maxConcurrency: 8 },
    clientReports: [],
    plans: offeredPlans(),
    teams: [],
    redeemCodes: [
      { code: DEMO_REDEEM_CODE, type: "wallet", amountFen: 10_000 },
      { code: DEMO_TEAM_WALLET_CODE, type: "team_wallet", amountFen: 50_000 },
      { code: DEMO_TEAM_SEAT_CODE, type: "team_seat", planId: "standard-30", seatCount: 2 },
    ],
    apiKeyAccess: true,
    provisioningFails: false,
    lostOrderAnswers: 0,
  };
  addAccount(state, DEMO_PHONE, {
    balanceFen: 12_800,
    distributor: {
      commissionRate: 0.125,
      pendingFen: 3_600,
      settledFen: 12_000,
      codes: [],
      permanentCode: null,
    },
    plan: {
      id: "pro-30",
      name: "专业",
      expiresAtMs: Date.now() + 30 * DAY_MS,
      cap5hFen: 2000,
      cap1wFen: 15_000,
    },
  });
  return state;
}
