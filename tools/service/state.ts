// Everything the service remembers. It is plain data, so that a test can arrange or inspect it
// directly and the command can keep it in a file.

import { randomBytes } from "node:crypto";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import type {
  ModelPrice,
  PublishedAnnouncement,
  TeamWorkspace,
  UpstreamStatus,
} from "../../ui/src/frame/service/records";

export const DEMO_PHONE = "13800138000";
export const DEMO_INVITE_CODE = "DEMO-2026-0001";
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
  name: string;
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
  teams: TeamWorkspace[];
  charges: Charge[];
  fallbackConsentEpoch: string | null;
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
    teams: [],
    charges: [],
    fallbackConsentEpoch: null,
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
  };
  addAccount(state, DEMO_PHONE, {
    balanceFen: 12_800,
    plan: { name: "专业", expiresAtMs: Date.now() + 30 * DAY_MS, cap5hFen: 2000, cap1wFen: 15_000 },
  });
  return state;
}
