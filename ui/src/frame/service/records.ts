// What the service's API answers. Amounts are whole fen and times are ISO 8601 texts.
// The stand-in service is checked against these types too, so this file imports nothing.

export interface User {
  id: string;
  phone: string;
}

export interface Session {
  token: string;
  user: User;
}

export interface CodeSent {
  /** Only a development service tells the code it sent. */
  devCode?: string;
}

export interface RegistrationRequirement {
  inviteRequired: boolean;
  notice?: string;
}

export interface SignedInComputer {
  deviceId: string;
  label: string | null;
  online: boolean;
  lastSeenAt: string | null;
  createdAt: string;
}

/** The code was right, but another computer has to be signed out first. */
export interface DeviceLimit {
  maxDevices: number;
  devices: SignedInComputer[];
  loginTicket: string;
}

/** The code was right, but the number is new and needs an invitation. */
export interface PendingRegistration {
  notice?: string;
  registerTicket: string;
  error?: string;
}

export type VerifyAnswer =
  Session | { deviceLimit: DeviceLimit } | { inviteRequired: PendingRegistration };

export interface RouteEntry {
  id: string;
  name: string;
  /** An origin followed by "/v1". */
  baseUrl: string;
  primary: boolean;
}

export interface RouteCatalog {
  schemaVersion: 1;
  version: string;
  routes: RouteEntry[];
}

/** This device's access to the relay. */
export interface RelayConfig {
  baseUrl: string;
  apiKey: string;
  providerId?: string;
  providerName?: string;
  model?: string;
  disableResponseStorage?: boolean;
  routes?: RouteEntry[];
  routesVersion?: string;
  apiKeyBaseUrl?: string;
}

export interface RelayModels {
  models: { id: string }[];
}

export interface Account {
  balance: { amountFen: number };
  user: User;
}

export interface QuotaWindow {
  used: number;
  cap: number;
  resetAt: string | null;
}

export interface Subscription {
  active: boolean;
  plan?: { name: string } | null;
  expiresAt?: string | null;
  isTrial?: boolean;
  boostPacks?: number;
  allowOverflow?: boolean;
  window5h?: QuotaWindow | null;
  window1w?: QuotaWindow | null;
}

/** A named range, or two local dates as in "2026-03-01~2026-03-07". */
export type UsageRange = "today" | "7d" | "14d" | "30d" | `${string}~${string}`;

export interface UsageAmount {
  tokens: number;
  costFen: number;
}

export interface ModelUsage extends UsageAmount {
  model: string;
  inputTokens: number;
  outputTokens: number;
  cacheCreationTokens: number;
  cacheReadTokens: number;
}

export interface UsageSummary {
  totalTokens: number;
  totalCostFen: number;
  todayRequests: number;
  series: (UsageAmount & { date: string })[];
  hourly: (UsageAmount & { hour: number; models: (UsageAmount & { model: string })[] })[];
  byModel: ModelUsage[];
}

/** A part is null when an older service, asked for the parts one by one, failed to give it. */
export interface AccountOverview {
  account: Account | null;
  subscription: Subscription | null;
  usage: UsageSummary | null;
  apiKeyAccess?: boolean;
}

export interface AccountDevice extends SignedInComputer {
  kind: "desktop" | "mobile";
  /** Whether this is the installation that asked. */
  current: boolean;
}

export interface AccountDevices {
  devices: AccountDevice[];
  maxDesktopDevices?: number;
  maxDevices?: number;
}

export interface TeamWorkspace {
  id: string;
  name: string;
  /** "owner", or anything else for a member. */
  role: string;
}

export interface TeamWorkspaces {
  workspaces: TeamWorkspace[];
  /** Null for the personal space. */
  activeWorkspaceId: string | null;
}

/** Prices are fen per million tokens. */
export interface ModelPrice {
  model: string;
  input: { ourFen: number };
  cachedInput: { ourFen: number };
  output: { ourFen: number };
}

export interface PriceList {
  models: ModelPrice[];
}

export interface UpstreamIncident {
  id: string;
  name: string;
  url: string;
  status: string;
  updatedAt?: string | null;
}

export interface UpstreamStatus {
  upstream: {
    name: string;
    indicator: string;
    components: { name: string; status: string; operational: boolean }[];
    incidents: UpstreamIncident[];
    recentIncidents?: UpstreamIncident[];
  } | null;
  fetchedAt?: string | null;
  stale?: boolean;
}

export interface Announcement {
  id: string;
  title: string;
  publishedAt: string;
  contentText: string;
  /** Written outside this program: sanitise it before showing it. */
  contentHtml: string;
  imageUrl: string;
}

/** An announcement as it is sent; older ones have `content` in place of `contentText`. */
export type PublishedAnnouncement = Pick<Announcement, "id" | "title" | "publishedAt"> &
  Partial<Announcement> & { content?: string };

/** The free channel that the service offers while ChatGPT is down. An epoch names one outage. */
export interface FallbackChannel {
  available: boolean;
  epoch: string | null;
  consented: boolean;
  model: string;
  /** The consent was given for an epoch that has ended. */
  stale?: boolean;
}
