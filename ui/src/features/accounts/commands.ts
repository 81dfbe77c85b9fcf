import { invoke } from "@/frame/bridge";
import { sessionUserId } from "@/frame/session";
import { translate } from "./texts";

export type AccountProvider = "chatgpt" | "copilot" | "grok";

export const PROVIDER_NAMES: Record<AccountProvider, string> = {
  chatgpt: "ChatGPT",
  copilot: "GitHub Copilot",
  grok: "Grok",
};

export interface LoginTicket {
  loginId: string;
  userCode: string;
  verificationUri: string;
  /** Seconds since the epoch. */
  expiresAt: number;
  /** Seconds until the next poll. */
  interval: number;
}

/** The relay that a sign-in saved. `summary` is the relay list's, which that feature reads. */
export interface SavedRelay {
  id: string;
  summary: unknown;
}

export interface LoginProgress {
  status: "pending" | "complete";
  interval: number;
  saved?: SavedRelay | null;
}

export interface AccountStatus {
  label: string;
  needsLogin: boolean;
  expiresAt: number;
}

export interface QuotaWindow {
  id: string;
  name: string;
  seconds: number | null;
  remainingPercent: number | null;
  resetAt: number | null;
  limited: boolean;
}

export interface QuotaSnapshot {
  fetchedAt: number;
  plan: string | null;
  windows: QuotaWindow[];
  creditBalance: string | null;
  unlimitedCredits: boolean;
  resets: {
    available: number | null;
    applicable: number | null;
    expiresAt: number | null;
    expirations: number[];
    error: string | null;
  };
  pendingResetId: string | null;
}

export interface QuotaResetResult {
  applied: boolean;
  snapshot: QuotaSnapshot | null;
  message: string | null;
}

/** The back end spends a reset credit only when it is given this word too. */
const RESET_CONFIRMATION = "USE_ONE_CHATGPT_QUOTA_RESET";

/** The account commands of one signed-in user. Creating it fails while nobody is signed in. */
export function providerAccountSession() {
  const ownerUserId = sessionUserId();
  if (!ownerUserId) throw translate("oauth.signInFirst");
  const isCurrent = () => sessionUserId() === ownerUserId;
  const guard = () => {
    if (!isCurrent()) throw translate("oauth.userChanged");
  };
  const guarded = async <T>(command: string, args: object, after = false): Promise<T> => {
    guard();
    const answer = await invoke<T>(command, { ownerUserId, ...args });
    if (after) guard();
    return answer;
  };
  return {
    isCurrent,
    start: (provider: AccountProvider, name: string, serviceId?: string) =>
      guarded<LoginTicket>("start_provider_oauth", { provider, name, serviceId }),
    poll: (loginId: string) => guarded<LoginProgress>("poll_provider_oauth", { loginId }),
    cancel: (loginId: string) => invoke<null>("cancel_provider_oauth", { ownerUserId, loginId }),
    status: (serviceId: string, refreshToken = false) =>
      guarded<AccountStatus>("provider_oauth_status", { serviceId, refreshToken }, true),
    quota: (serviceId: string, force = false) =>
      guarded<QuotaSnapshot>("provider_oauth_quota", { serviceId, force }, true),
    resetQuota: (serviceId: string, requestId: string) =>
      guarded<QuotaResetResult>(
        "reset_provider_oauth_quota",
        { serviceId, requestId, confirmation: RESET_CONFIRMATION },
        true,
      ),
  };
}

export type ProviderAccountSession = ReturnType<typeof providerAccountSession>;
