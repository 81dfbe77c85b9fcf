import { startHostSelection } from "@/features/codex/host";
import { Activity, ScanText, Waypoints } from "lucide-react";
import { lazy } from "react";
import { navigate, useCurrentView, useViewLink } from "@/frame/navigation";
import { openDialog } from "@/frame/dialogs";
import { type FeatureTable, NavItem, StatusBarDivider } from "@/frame/shell";
import { CodexConfigView } from "./codex/config/CodexConfigView";
import { TransportNotice } from "./codex/transport/TransportNotice";
import { ConnectionView } from "./connection/ConnectionView";
import { translate as connectionText } from "./connection/texts";
import { RelayHeaderChip, RelayStatusChip, RelayWindowMarks } from "./relays/RelayIndicators";
import { type RelaySwitch, RelayPage } from "./relays/RelayPage";
import { BUILT_IN } from "./relays/relay";
import { translate as relayText } from "./relays/texts";
import { activeRelayEdited, switchModelSource } from "./service/modelSource";
import { service, useService } from "./service/service";
import { isAdjusting } from "./service/serviceSwitch";
import { OverviewView } from "./account/OverviewView";
import { EnvironmentCheck } from "./environment/EnvironmentCheck";
import { LoginScreen } from "./login/LoginScreen";
import { RoutePicker } from "./routes/RoutePicker";
import { ServiceCard } from "./service/ServiceCard";
import {
  type AnnouncementActions,
  AnnouncementButton,
  AnnouncementCenter,
} from "./announcements/AnnouncementCenter";
import { closeAnnouncements, openFromNotification } from "./announcements/center";
import { FallbackChannel } from "./notices/FallbackChannel";
import { forgetNoticesWithAccount } from "./notices/gate";
import { GateNotices } from "./notices/GateNotices";
import { UpgradeControl } from "./notices/UpgradeControl";
import { NotificationIntake } from "./notifications/NotificationIntake";
import { ContextWindowPage } from "./contextwindow/ContextWindowPage";
import { translate as contextWindowText } from "./contextwindow/texts";
import { AccountSettings } from "./devices/AccountSettings";
import { NotificationHint } from "./notifications/NotificationHint";
import { ServiceSession } from "./service/ServiceSession";
import { joinSession } from "./service/sessionSteps";
import { SettingsView } from "./settings/SettingsView";
import { SupportDialog, SupportMenuItem } from "./support/SupportDialog";
import { GatewayBadge } from "./status/GatewayBadge";
import { ThroughputBadge } from "./status/ThroughputBadge";
import { UpstreamBadge } from "./status/UpstreamBadge";
import { TrayAccountSync } from "./tray/TrayAccountSync";

/** The relay page picks where requests go, and the service applies it while it runs. */
const relaySwitch: RelaySwitch = {
  useAdjusting: () => useService(isAdjusting),
  useActive: () => useService((state) => state.phase === "active"),
  chooseBuiltIn: () => switchModelSource(service, BUILT_IN),
  chooseCustom: (id, label) => switchModelSource(service, "custom", { id, label }),
  activeEdited: (id, label) => void activeRelayEdited(service, { id, label }),
};

function RelayView() {
  return <RelayPage switcher={relaySwitch} />;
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
    "open-usage": leadTo(useViewLink("usage")),
    "open-connection": leadTo(useViewLink("connection")),
  };
  return (
    <>
      <AnnouncementCenter actions={actions} />
      <NotificationIntake openAnnouncement={(key) => void openFromNotification(key)} />
    </>
  );
}

function SettingsPage() {
  return (
    <SettingsView
      sections={
        <>
          <NotificationHint />
          <AccountSettings />
        </>
      }
    />
  );
}

function ContextWindowView() {
  return <ContextWindowPage apply={() => service.reapply()} />;
}

function ContextWindowNavItem() {
  const view = useCurrentView();
  return (
    <NavItem
      icon={ScanText}
      label={contextWindowText("ctxwin.title")}
      active={view === "contextwindow"}
      onClick={() => navigate("contextwindow")}
    />
  );
}

function RelayNavItem() {
  const view = useCurrentView();
  return (
    <NavItem
      icon={Waypoints}
      label={relayText("nav.customRelay")}
      active={view === "customrelay"}
      onClick={() => navigate("customrelay")}
    />
  );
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

const Usage = lazy(() => import("./usage/UsageView").then(({ Usage }) => ({ default: Usage })));

/** Where each feature appears. `FeatureTable` describes the places. */
export const features: FeatureTable = {
  startUp: [startHostSelection, () => void joinSession(service), forgetNoticesWithAccount],

  environmentCheck: EnvironmentCheck,
  signIn: <LoginScreen />,
  whileSignedIn: (
    <>
      <ServiceSession />
      <TrayAccountSync />
      <RelayWindowMarks />
      <TransportWatch />
      <Announcements />
      <GateNotices openSupport={() => openDialog(SupportDialog)} />
      <FallbackChannel />
    </>
  ),

  header: {
    start: <RelayHeaderChip />,
    end: (
      <>
        <UpgradeControl />
        <AnnouncementButton />
      </>
    ),
  },

  views: {
    overview: OverviewView,
    usage: Usage,
    settings: SettingsPage,
    customrelay: RelayView,
    connection: ConnectionView,
    codexconfig: CodexConfigView,
    contextwindow: ContextWindowView,
  },

  sidebar: {
    navigation: (
      <>
        <ConnectionNavItem />
        <RelayNavItem />
        <ContextWindowNavItem />
      </>
    ),
    cards: <ServiceCard />,
    accountMenu: <SupportMenuItem />,
  },

  statusBar: {
    start: (
      <>
        <StatusBarDivider />
        <RelayStatusChip />
        <RoutePicker variant="status" />
        <StatusBarDivider />
        <UpstreamBadge />
      </>
    ),
    end: (
      <>
        <ThroughputBadge />
        <StatusBarDivider />
        <GatewayBadge />
      </>
    ),
  },
};
