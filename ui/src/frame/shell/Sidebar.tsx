import {
  ChartColumn,
  ChevronsUpDown,
  LayoutDashboard,
  Settings,
  UserRound,
  Wallet,
} from "lucide-react";
import type { ReactNode } from "react";
import { Badge, Logo, Menu, MenuItem, Tooltip, WordMark } from "@/controls";
import { navigate, useFeatureNavigation } from "@/frame/navigation";
import { useWorkspaceSelection } from "@/frame/service";
import { useAuth } from "@/frame/session";
import type { FeatureTable } from "./featureTable";
import { NavItem } from "./NavItem";
import { useI18n } from "./texts";

const FIXED_ENTRIES = [
  { view: "overview", icon: LayoutDashboard, label: "nav.overview" },
  { view: "billing", icon: Wallet, label: "nav.billing" },
  { view: "usage", icon: ChartColumn, label: "nav.usage" },
] as const;

export function Sidebar({
  navigation,
  cards,
  accountMenu,
  accountButtons,
}: NonNullable<FeatureTable["sidebar"]>) {
  const { t } = useI18n();
  const { views, place } = useFeatureNavigation((state) => state);
  const { canManageBilling, isPersonal } = useWorkspaceSelection();
  // Billing opens on the plans for oneself, and on the wallet for a team.
  const focusOf = (view: string) =>
    view === "billing" ? (isPersonal ? "plans" : "recharge") : undefined;
  return (
    <aside className="flex w-48 shrink-0 select-none flex-col border-r bg-sidebar bg-gradient-to-b from-card/50 to-transparent to-40% md:w-60">
      <div className="flex h-16 shrink-0 items-center gap-2.5 px-5">
        <Logo className="size-7" />
        <WordMark />
        <Tooltip text={t("beta.badgeTip")}>
          <Badge tone="primary" className="px-1.5 max-md:hidden">
            {t("beta.badge")}
          </Badge>
        </Tooltip>
      </div>

      <nav className="flex flex-1 flex-col gap-1 overflow-y-auto px-3 py-1">
        {FIXED_ENTRIES.filter(
          ({ view }) => views.includes(view) && (view !== "billing" || canManageBilling),
        ).map(({ view, icon, label }) => (
          <NavItem
            key={view}
            icon={icon}
            label={t(label)}
            active={view === place.view}
            onClick={() => navigate(view, focusOf(view))}
          />
        ))}
        {navigation && <hr className="mx-3 my-2" />}
        {navigation}
      </nav>

      <div className="space-y-2 p-3 empty:hidden">{cards}</div>
      <div className="flex items-center gap-1 border-t p-2">
        <AccountMenu>{accountMenu}</AccountMenu>
        {/* Stacked, so that the account row keeps its width for the phone number. */}
        <div className="flex shrink-0 flex-col empty:hidden [&>button]:size-7">
          {accountButtons}
        </div>
      </div>
    </aside>
  );
}

function AccountMenu({ children }: { children: ReactNode }) {
  const { t } = useI18n();
  const { session } = useAuth();
  const { selectedTeam } = useWorkspaceSelection();
  const account = (
    <button
      type="button"
      className="flex min-w-0 flex-1 items-center gap-2.5 rounded-lg p-2 text-left transition-colors hover:bg-foreground/5 focus-visible:outline-offset-0 aria-expanded:bg-foreground/5"
    >
      <span className="grid size-8 shrink-0 place-items-center rounded-full bg-primary/15 text-primary max-md:hidden">
        <UserRound />
      </span>
      <span className="min-w-0 flex-1">
        <span className="block truncate font-medium tabular-nums">{session?.user.phone}</span>
        <span
          className="block truncate text-2xs text-muted-foreground"
          title={selectedTeam ? t("workspace.currentTeam", { name: selectedTeam.name }) : undefined}
        >
          {selectedTeam
            ? t("workspace.currentTeam", { name: selectedTeam.name })
            : t("workspace.personalShort")}
        </span>
      </span>
      <ChevronsUpDown className="size-3.5 text-muted-foreground" />
    </button>
  );
  return (
    <Menu trigger={account} side="top" className="w-56">
      {children}
    </Menu>
  );
}

/** The account menu's way to the settings. */
export function SettingsMenuItem() {
  const { t } = useI18n();
  return (
    <MenuItem icon={Settings} onSelect={() => navigate("settings")}>
      {t("menu.settings")}
    </MenuItem>
  );
}
