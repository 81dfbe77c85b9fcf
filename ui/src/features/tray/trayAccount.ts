import { formatCredits, planDisplayName } from "@/frame/credits/format";
import type { Account, QuotaWindow, Subscription } from "@/frame/service";
import { PERSONAL_WORKSPACE } from "@/frame/session";
import type { TrayAccount } from "./commands";
import { translate } from "./texts";

const UNKNOWN = "—";

interface AccountFacts {
  phone?: string;
  loading: boolean;
  account?: Account | null;
  /** Null when the service has none; missing when nothing is known. */
  subscription?: Subscription | null;
  teams: { id: string; name: string }[];
  selectedId: string;
}

function percentUsed(window?: QuotaWindow | null): number | null {
  if (!window || window.cap <= 0) return null;
  return Math.min(100, Math.max(0, Math.round((window.used / window.cap) * 100)));
}

/** The account as the tray's menu shows it. */
export function trayAccount(facts: AccountFacts): TrayAccount {
  const { account, subscription, selectedId } = facts;
  const teamName = (name: string) => translate("workspace.team", { name });
  const workspaces = [
    { id: PERSONAL_WORKSPACE, name: translate("workspace.personal") },
    ...facts.teams.map(({ id, name }) => ({ id, name: teamName(name) })),
  ].map((workspace) => ({ ...workspace, selected: workspace.id === selectedId }));
  const loaded = (label: string) => (facts.loading ? translate("common.loading") : label);

  return {
    userLabel: facts.phone || account?.user.phone || translate("account.loggedIn"),
    workspaceName: workspaces.find(({ selected }) => selected)?.name ?? teamName(UNKNOWN),
    workspaces,
    planLabel: loaded(
      subscription === undefined
        ? UNKNOWN
        : planDisplayName(subscription?.plan?.name) || translate("sub.none.title"),
    ),
    window5hPercent: percentUsed(subscription?.window5h),
    window1wPercent: percentUsed(subscription?.window1w),
    walletLabel: loaded(account ? formatCredits(account.balance.amountFen) : UNKNOWN),
  };
}
