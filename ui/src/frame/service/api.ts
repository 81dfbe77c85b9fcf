import { getDeviceId, machineLabel } from "@/frame/session/device";
import { apiRequest } from "./client";
import { ApiError } from "./errors";
import type {
  Account,
  AccountDevice,
  AccountDevices,
  AccountOverview,
  Announcement,
  CodeSent,
  FallbackChannel,
  PriceList,
  PublishedAnnouncement,
  RegistrationRequirement,
  RelayConfig,
  RelayModels,
  Subscription,
  TeamWorkspaces,
  UpstreamStatus,
  UsageRange,
  UsageSummary,
  User,
  VerifyAnswer,
} from "./records";
import { holding, isNumber, isQuotaWindow, isRecord, isText, listOf, optional } from "./shapes";

const NO_AUTH = { auth: false };

function post<T = void>(path: string, body: object, options = {}): Promise<T> {
  return apiRequest<T>(path, { method: "POST", body, ...options });
}

async function postAsDevice<T = void>(path: string, body = {}, options = {}): Promise<T> {
  return post<T>(path, { ...body, deviceId: await getDeviceId() }, options);
}

const isFilled = (value: unknown) => isText(value) && value.trim() !== "";

/** A relay configuration that the gateway can be started with and Codex pointed at. */
const USABLE_RELAY_CONFIG = {
  accepts: (answer: unknown) => {
    const config = (answer ?? {}) as Record<string, unknown>;
    return (
      isFilled(config.baseUrl) &&
      isFilled(config.apiKey) &&
      isText(config.model) &&
      isText(config.providerId) &&
      isText(config.providerName)
    );
  },
};

const isAccount = (value: unknown) =>
  isRecord(value) && isRecord(value.balance) && isNumber(value.balance.amountFen);
const isSubscription = (value: unknown) =>
  isRecord(value) &&
  optional((plan) => isRecord(plan) && isText(plan.name))(value.plan) &&
  optional(isQuotaWindow)(value.window5h) &&
  optional(isQuotaWindow)(value.window1w);
/** A model's row of the service's usage, which the model table names it by. */
const isModelUsage = holding("model", optional(isText));
const isTodayUsage = (value: unknown) =>
  isRecord(value) &&
  listOf(isModelUsage)(value.byModel) &&
  listOf((hour) => isRecord(hour) && listOf(isRecord)(hour.models))(value.hourly);

/** The signed-in devices, each named by its label or by the start of its id. */
const isDeviceList = (value: unknown) =>
  isRecord(value) &&
  listOf((device) => isRecord(device) && isText(device.deviceId) && optional(isText)(device.label))(
    value.devices,
  );

/** Someone's teams, as the shell chooses the workspace among them. */
const isTeamList = (value: unknown) =>
  isRecord(value) && listOf((team) => isRecord(team) && isText(team.id))(value.workspaces);

/**
 * Parts of the overview that the account card, the today card and the tray can show. A part the
 * service left out is none; one of another shape fails the answer, which would otherwise take the
 * whole window down with it.
 */
const OVERVIEW_PARTS = {
  account: optional(isAccount),
  subscription: optional(isSubscription),
  usage: optional(isTodayUsage),
};

/** The code is sent also when the answer is empty; only a development service tells the code. */
async function sendCode(body: object): Promise<CodeSent> {
  return (await post<CodeSent | null>("/api/auth/send-code", body, NO_AUTH)) ?? {};
}

/** Whether a sign-in's requirement, or an invitation's, can be shown: its notice is a text. */
const REQUIREMENT = { ...NO_AUTH, accepts: optional(holding("notice", optional(isText))) };

/** A computer at the device limit, named by its label or its id, which also signs it out. */
const isSignedInComputer = (value: unknown) =>
  isRecord(value) && isText(value.deviceId) && optional(isText)(value.label);
const isDeviceLimit = holding("devices", listOf(isSignedInComputer));
const isPendingRegistration = (value: unknown) =>
  isRecord(value) && optional(isText)(value.notice) && optional(isText)(value.error);

/**
 * A sign-in answer whose device limit or registration the sign-in screen can show; which of them
 * it is, and whether it is a session, the sign-in decides. An outcome named as null is not given.
 */
const isVerifyAnswer = (answer: unknown) =>
  isRecord(answer) &&
  optional(isDeviceLimit)(answer.deviceLimit) &&
  optional(isPendingRegistration)(answer.inviteRequired);

async function verify(proof: object): Promise<VerifyAnswer> {
  const [deviceId, deviceLabel] = await Promise.all([getDeviceId(), machineLabel()]);
  const body = { ...proof, deviceId, client: "desktop", deviceLabel };
  const answer = await post<Record<string, unknown>>("/api/auth/verify", body, {
    ...NO_AUTH,
    accepts: isVerifyAnswer,
  });
  // The sign-in tells the outcomes apart by the members that the answer holds.
  const given = Object.entries(answer).filter(
    ([name, value]) => !(name === "deviceLimit" || name === "inviteRequired") || value != null,
  );
  return Object.fromEntries(given) as unknown as VerifyAnswer;
}

/** The price list that token estimates are made from; an entry without its prices is passed over. */
const isPriceList = holding("models", listOf(isRecord));

/** The figures and lists that the usage page shows for a range of days. */
const isRangeUsage = (value: unknown) =>
  isRecord(value) &&
  isNumber(value.totalTokens) &&
  isNumber(value.totalCostFen) &&
  listOf(isRecord)(value.series) &&
  listOf(isModelUsage)(value.byModel);

const usageSummary = (range: UsageRange) =>
  apiRequest<UsageSummary>(`/api/usage/summary?range=${range}`, { accepts: isRangeUsage });

async function accountOverview(): Promise<AccountOverview> {
  try {
    return await apiRequest("/api/account/overview", {
      accepts: (answer) =>
        isRecord(answer) &&
        Object.entries(OVERVIEW_PARTS).every(([part, fits]) => fits(answer[part])),
    });
  } catch (error) {
    if (!(error instanceof ApiError && error.status === 404)) throw error;
  }
  // An older service has the parts only, and maybe not all of them. A part that failed fails the
  // whole, as the overview would: taken for none, a subscription would read as no plan.
  const absent = (error: unknown) => {
    if (error instanceof ApiError && error.status === 404) return null;
    throw error;
  };
  const [account, subscription, usage] = await Promise.all([
    apiRequest<Account>("/api/account", { accepts: OVERVIEW_PARTS.account }).catch(absent),
    apiRequest<Subscription>("/api/subscription/status", {
      accepts: OVERVIEW_PARTS.subscription,
    }).catch(absent),
    apiRequest<UsageSummary>("/api/usage/summary?range=today", {
      accepts: OVERVIEW_PARTS.usage,
    }).catch(absent),
  ]);
  return { account, subscription, usage };
}

/** An announcement whose title and text the list and the article can show. */
const isAnnouncement = (value: unknown) =>
  isRecord(value) &&
  ["title", "contentText", "content"].every((key) => optional(isText)(value[key]));

async function announcements(): Promise<{ items: Announcement[] }> {
  const { items } = await apiRequest<{ items: PublishedAnnouncement[] }>("/api/announcements", {
    accepts: holding("items", listOf(isAnnouncement)),
  });
  return {
    items: items.map((item) => ({
      ...item,
      contentText: item.contentText ?? item.content ?? "",
      contentHtml: item.contentHtml ?? "",
      imageUrl: item.imageUrl ?? "",
    })),
  };
}

/** The service's endpoints. Each fails with `ApiError` or `RelayOfflineError`. */
export const serviceApi = {
  // Signing in
  registrationRequirement: (phone: string) =>
    post<RegistrationRequirement>("/api/auth/registration-requirement", { phone }, REQUIREMENT),
  validateInviteCode: (phone: string, inviteCode: string) =>
    post<RegistrationRequirement>(
      "/api/auth/validate-invite-code",
      { phone, inviteCode },
      REQUIREMENT,
    ),
  sendLoginCode: (phone: string, inviteCode?: string) =>
    sendCode({ phone, purpose: "login", inviteCode }),
  verify: (
    phone: string,
    code: string,
    options: { kickDeviceId?: string; loginTicket?: string; inviteCode?: string } = {},
  ) => verify({ phone, code, ...options }),
  verifyWithInvite: (registerTicket: string, inviteCode: string) =>
    verify({ registerTicket, inviteCode }),

  // This device's access to the relay
  relayModels: () => apiRequest<RelayModels>("/api/relay/models", NO_AUTH),
  /**
   * `whole`: held to the members that the gateway is started with, for the callers that start it;
   * a reader of one field alone, such as the API key page's address, takes the answer as it is.
   */
  async relayConfig(token?: string, whole = true) {
    const deviceId = encodeURIComponent(await getDeviceId());
    const path = `/api/relay/config?deviceId=${deviceId}`;
    return apiRequest<RelayConfig>(path, whole ? { token, ...USABLE_RELAY_CONFIG } : { token });
  },
  refreshKey: () => postAsDevice<RelayConfig>("/api/relay/refresh-key", {}, USABLE_RELAY_CONFIG),
  revoke: () => postAsDevice("/api/relay/revoke"),

  // The account
  accountOverview,
  usageSummary,
  pricing: () =>
    apiRequest<PriceList>("/api/billing/pricing", { ...NO_AUTH, accepts: isPriceList }),
  setOverflow: (allow: boolean) => post("/api/subscription/overflow", { allow }),
  accountDevices: () =>
    apiRequest<AccountDevices>("/api/account/devices", { accepts: isDeviceList }),
  revokeAccountDevice: (kind: AccountDevice["kind"], deviceId: string) =>
    apiRequest<void>("/api/account/devices", { method: "DELETE", body: { kind, deviceId } }),
  sendCode: (phone: string) => sendCode({ phone }),
  verifyOldPhone: (code: string) =>
    post<{ ticket: string }>("/api/account/phone/verify-old", { code }),
  changePhone: (phone: string, code: string, ticket: string) =>
    post<{ user: User }>("/api/account/phone", { phone, code, ticket }),
  teamWorkspaces: () => apiRequest<TeamWorkspaces>("/api/team/workspaces", { accepts: isTeamList }),
  setActiveWorkspace: (workspaceId: string) =>
    postAsDevice<{ workspaceId: string }>("/api/workspace/active", { workspaceId }),

  // Notices
  appPolicy: () => apiRequest<{ minSupportedVersion?: string | null }>("/api/app/policy", NO_AUTH),
  upstreamStatus: () => apiRequest<UpstreamStatus>("/api/status", NO_AUTH),
  announcements,
  fallbackChannelState: () => apiRequest<FallbackChannel>("/api/gateway/fallback"),
  setFallbackChannelConsent: (accept: boolean, epoch: string) =>
    post<FallbackChannel>("/api/gateway/fallback", { accept, epoch }),
};
