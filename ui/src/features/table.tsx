import { startHostSelection, useCodexHost } from "@/features/codex/host";
import { Activity } from "lucide-react";
import { lazy } from "react";
import { navigate, useCurrentView, useFeatureNavigation, useViewLink } from "@/frame/navigation";
import { openDialog } from "@/frame/dialogs";
import { useWorkspaceSelection } from "@/frame/service";
import { useAuth } from "@/frame/session";
import { type FeatureTable, NavItem, SettingsMenuItem, StatusBarDivider } from "@/frame/shell";
import { CatalogUpdatePrompt } from "./codex/CatalogUpdatePrompt";
import { CodexConfigView } from "./codex/config/CodexConfigView";
import { CodexHeaderLauncher, CodexLauncherNotices } from "./codex/launch/HeaderLauncher";
import { TransportNotice } from "./codex/transport/TransportNotice";
import { ConnectionView } from "./connection/ConnectionView";
import { translate as connectionText } from "./connection/texts";
import { RelayHeaderChip, RelayStatusChip, RelayWindowMarks } from "./relays/RelayIndicators";
import { type RelaySwitch, RelayPage } from "./relays/RelayPage";
import { BUILT_IN } from "./relays/relay";
import { activeRelayEdited, switchModelSource } from "./service/modelSource";
import { service, useService } from "./service/service";
import { isAdjusting } from "./service/serviceSwitch";
import { AboutMenuItem, openAbout } from "./about/AboutDialog";
import { ApiKeysPage } from "./apikeys/ApiKeysView";
import { DistributorPage } from "./distributor/DistributorView";
import { InvoiceTitlesCard } from "./invoices/InvoiceTitlesCard";
import { OpenInvoiceTitles } from "./invoices/OpenInvoiceTitles";
import { RedeemMenuItem } from "./redeem/RedeemDialog";
import { TeamNotificationsPoll } from "./teams/TeamNotificationsPoll";
import { TeamWorkspacesCard } from "./teams/TeamWorkspacesCard";
import { TeamWorkspaceView } from "./teams/TeamWorkspaceView";
import { WorkspaceSwitcher } from "./teams/WorkspaceSwitcher";
import { OverviewView } from "./account/OverviewView";
import { EnvironmentCheck } from "./environment/EnvironmentCheck";
import { LoginScreen } from "./login/LoginScreen";
import { RoutePicker } from "./routes/RoutePicker";
import { ServiceCard } from "./service/ServiceCard";
import { PetControl, PetSettingRow } from "./pet/PetControl";
import { PetOverlay } from "./pet/PetOverlay";
import { PetTaskPanel } from "./pet/PetTaskPanel";
import {
  type AnnouncementActions,
  AnnouncementButton,
  AnnouncementCenter,
} from "./announcements/AnnouncementCenter";
import { closeAnnouncements, openFromNotification } from "./announcements/center";
import { FallbackChannel } from "./notices/FallbackChannel";
import { forgetNoticesWithAccount } from "./notices/gate";
import { GateNotices } from "./notices/GateNotices";
import { useCodexUpgrade } from "./notices/UpgradeControl";
import { followProxyPreference } from "./network/commands";
import { NotificationIntake } from "./notifications/NotificationIntake";
import { ContextWindowPage } from "./contextwindow/ContextWindowPage";
import { LocaleFixPage } from "./localefix/LocaleFixPage";
import { AutomationView } from "./automation/AutomationView";
import { DesktopCliRequests } from "./automation/DesktopCliRequests";
import { LabView } from "./more/LabView";
import { MoreFeaturesNav } from "./more/MoreFeaturesNav";
import { DevicesCard } from "./devices/DevicesCard";
import { PhoneCard } from "./devices/PhoneCard";
import { ProxySettingRow } from "./network/ProxySelector";
import { NotificationHint } from "./notifications/NotificationHint";
import { ServiceSession } from "./service/ServiceSession";
import { joinSession } from "./service/sessionSteps";
import { applyStoredPreventSleep } from "./settings/power";
import { SettingsView } from "./settings/SettingsView";
import { standby } from "./tessary/standby";
import { tessarySessionSteps } from "./tessary/sessionSteps";
import { TessaryButton, TessaryStatusBadge } from "./tessary/TessaryBadges";
import { TessaryWatch } from "./tessary/TessaryWatch";
import { SupportDialog, SupportMenuItem } from "./support/SupportDialog";
import { GatewayBadge } from "./status/GatewayBadge";
import { ThroughputBadge } from "./status/ThroughputBadge";
import { UpstreamBadge } from "./status/UpstreamBadge";
import { TrayAccountSync } from "./tray/TrayAccountSync";
import { joinWorkBuddySession } from "./workbuddy/commands";
import { checkNow } from "./updates/update";
import { UpdateBadge } from "./updates/UpdateBadge";
import { UpdateWatch } from "./updates/UpdateWatch";

/** The relay page picks where requests go, and the service applies it while it runs. */
const relaySwitch: RelaySwitch = {
  useAdjusting: () => useService(isAdjusting),
  useActive: () => useService((state) => state.phase === "active"),
  chooseBuiltIn: () => switchModelSource(service, BUILT_IN),
  chooseCustom: (id, label) => switchModelSource(service, "custom", { id, label }),
  activeEdited: (id, label) => void activeRelayEdited(service, { id, label }),
};

function RelayView() {
  const { canManageBilling } = useWorkspaceSelection();
  const plans = useViewLink("billing", "plans");
  const recharge = useViewLink("billing", "recharge");
  return (
    <RelayPage
      switcher={relaySwitch}
      openWorkBuddy={useViewLink("workbuddy")}
      getPlan={canManageBilling ? plans : undefined}
      topUp={canManageBilling ? recharge : undefined}
    />
  );
}

/** An announcement's buttons lead to the views that this build has. */
function Announcements() {
  const leadTo = (link: (() => void) | undefined) =>
    link &&
    (() => {
      closeAnnouncements();
      link();
    });
  const actions: AnnouncementActions = {
    // About shows how the check goes, and offers what it finds.
    "check-update": leadTo(() => {
      openAbout();
      void checkNow(true);
    }),
    "open-usage": leadTo(useViewLink("usage")),
    "open-connection": leadTo(useViewLink("connection")),
    "open-billing": leadTo(useViewLink("billing")),
  };
  return (
    <>
      <AnnouncementCenter actions={actions} />
      <NotificationIntake
        openAnnouncement={(key) => void openFromNotification(key)}
        closeAnnouncements={closeAnnouncements}
      />
    </>
  );
}

/** A team's page; the team is the view's focus. */
function TeamPage() {
  const workspaceId = useFeatureNavigation((state) => state.place.focus ?? null);
  return <TeamWorkspaceView workspaceId={workspaceId} onBack={() => navigate("settings")} />;
}

function SettingsPage() {
  return (
    <SettingsView
      account={
        <>
          <PhoneCard />
          <TeamWorkspacesCard onOpenTeam={(id) => navigate("team", id)} />
        </>
      }
      invoice={<InvoiceTitlesCard />}
      networkProxy={<ProxySettingRow />}
      notifications={<NotificationHint />}
      devices={<DevicesCard />}
      desktopPet={<PetSettingRow />}
    />
  );
}

/** Restoring the sign-in configuration is the service's switch-off. */
function CodexConfigPage() {
  const stopping = useService((state) => state.phase === "stopping");
  return <CodexConfigView onResetToOfficial={() => service.toggle(false)} resetBusy={stopping} />;
}

function ContextWindowView() {
  return <ContextWindowPage apply={() => service.reapply()} />;
}

/** New models in the desktop app's menu wait for its restart while the service runs. */
function CatalogPromptWatch() {
  const active = useService((state) => state.phase === "active");
  const app = useCodexHost((resolution) => resolution.host === "app");
  return active && app ? <CatalogUpdatePrompt /> : null;
}

/** The WebSocket notice watches Codex's configuration while the service switch is on. */
function TransportWatch() {
  return useService((state) => state.switchOn) ? <TransportNotice /> : null;
}

function ConnectionNavItem() {
  const view = useCurrentView();
  return (
    <NavItem
      icon={Activity}
      label={connectionText("connection.nav")}
      active={view === "connection"}
      onClick={() => navigate("connection")}
    />
  );
}

const Billing = lazy(() =>
  import("./billing/BillingView").then(({ BillingView }) => ({ default: BillingView })),
);

const SkillHub = lazy(() =>
  import("./skills/SkillHubPage").then(({ SkillHubPage }) => ({ default: SkillHubPage })),
);

const WorkBuddy = lazy(() =>
  import("./workbuddy/WorkBuddyPage").then(({ WorkBuddyPage }) => ({
    default: () => <WorkBuddyPage manageProviders={() => navigate("customrelay")} />,
  })),
);

const Tessary = lazy(() =>
  import("./tessary/TessaryPage").then(({ TessaryPage }) => ({
    default: function TessaryView() {
      const relayActive = useService((state) => state.phase === "active");
      const relaySwitching = useService(isAdjusting);
      return (
        <TessaryPage
          relayActive={relayActive}
          relaySwitching={relaySwitching}
          switchRelayOn={() => service.enable()}
        />
      );
    },
  })),
);

const ChatHistory = lazy(() =>
  import("./chattransfer/ChatHistoryPage").then(({ ChatHistoryPage }) => ({
    default: function ChatHistoryView() {
      return <ChatHistoryPage accountId={useAuth().session?.user.id ?? ""} />;
    },
  })),
);

const Usage = lazy(() => import("./usage/UsageView").then(({ Usage }) => ({ default: Usage })));

/** Where each feature appears. `FeatureTable` describes the places. */
export const features: FeatureTable = {
  startUp: [
    startHostSelection,
    () => void joinSession(service),
    () => void joinWorkBuddySession(),
    forgetNoticesWithAccount,
    () => void followProxyPreference(),
    applyStoredPreventSleep,
    () => standby.listen(),
    ...tessarySessionSteps(),
  ],

  background: <UpdateWatch />,

  environmentCheck: EnvironmentCheck,
  signIn: <LoginScreen />,
  whileSignedIn: (
    <>
      <ServiceSession />
      <TrayAccountSync />
      <RelayWindowMarks />
      <TransportWatch />
      <CatalogPromptWatch />
      <Announcements />
      <GateNotices openSupport={() => openDialog(SupportDialog)} />
      <FallbackChannel />
      <DesktopCliRequests />
      <OpenInvoiceTitles />
      <TessaryWatch />
      <TeamNotificationsPoll />
    </>
  ),

  header: {
    start: <RelayHeaderChip />,
    end: <CodexHeaderLauncher useUpgrade={useCodexUpgrade} />,
    notices: <CodexLauncherNotices />,
  },

  views: {
    overview: OverviewView,
    usage: Usage,
    settings: SettingsPage,
    customrelay: RelayView,
    connection: ConnectionView,
    codexconfig: CodexConfigPage,
    contextwindow: ContextWindowView,
    skills: SkillHub,
    workbuddy: WorkBuddy,
    tessary: Tessary,
    localefix: LocaleFixPage,
    chattransfer: ChatHistory,
    automation: AutomationView,
    lab: LabView,
    billing: Billing,
    apikeys: ApiKeysPage,
    team: TeamPage,
    distributor: DistributorPage,
  },

  sidebar: {
    navigation: (
      <>
        <ConnectionNavItem />
        <MoreFeaturesNav />
      </>
    ),
    cards: (
      <>
        <ServiceCard />
        <PetControl />
      </>
    ),
    accountMenu: (
      <>
        <WorkspaceSwitcher />
        <SettingsMenuItem />
        <SupportMenuItem />
        <RedeemMenuItem />
        <AboutMenuItem />
      </>
    ),
    accountButtons: (
      <>
        <AnnouncementButton />
        <TessaryButton />
      </>
    ),
  },

  statusBar: {
    start: (
      <>
        <UpdateBadge />
        <StatusBarDivider />
        <RoutePicker variant="status" />
        <StatusBarDivider />
        <UpstreamBadge />
      </>
    ),
    end: (
      <>
        <RelayStatusChip />
        <ThroughputBadge />
        <StatusBarDivider />
        <GatewayBadge />
        <TessaryStatusBadge />
      </>
    ),
    onVersionClick: openAbout,
  },

  windows: { pet: <PetOverlay />, "pet-tasks": <PetTaskPanel /> },
};
