import { startHostSelection } from "@/features/codex/host";
import { ScanText, Waypoints } from "lucide-react";
import { navigate, useCurrentView, useViewLink } from "@/frame/navigation";
import { type FeatureTable, NavItem, StatusBarDivider } from "@/frame/shell";
import { toast } from "@/frame/toast";
import { type RelaySwitch, RelayPage } from "./relays/RelayPage";
import { BUILT_IN } from "./relays/relay";
import {
  readActiveRelay,
  readRelaySource,
  setActiveRelay,
  setRelaySource,
} from "./relays/settings";
import { translate as relayText } from "./relays/texts";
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
import { GatewayBadge } from "./status/GatewayBadge";
import { ThroughputBadge } from "./status/ThroughputBadge";
import { UpstreamBadge } from "./status/UpstreamBadge";
import { TrayAccountSync } from "./tray/TrayAccountSync";

/** The relay page picks where requests go, and the service applies it while it runs. */
const relaySwitch: RelaySwitch = {
  useAdjusting: () => useService(isAdjusting),
  useActive: () => useService((state) => state.phase === "active"),
  async chooseBuiltIn() {
    setRelaySource(BUILT_IN);
    if (service.state.phase === "active") return service.start(BUILT_IN);
    toast.done(relayText("customRelay.takesEffect"));
    return true;
  },
  async chooseCustom(id, label) {
    const before = { source: readRelaySource(), active: readActiveRelay() };
    setActiveRelay({ id, label });
    setRelaySource("custom");
    if (service.state.phase !== "active") {
      toast.done(relayText("customRelay.takesEffect"));
      return true;
    }
    const started = await service.start("custom");
    if (!started) {
      setActiveRelay(before.active);
      setRelaySource(before.source);
    }
    return started;
  },
  activeEdited(id, label) {
    setActiveRelay({ id, label });
    if (service.state.phase === "active") void service.start("custom");
  },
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

/** Where each feature appears. `FeatureTable` describes the places. */
export const features: FeatureTable = {
  startUp: [startHostSelection, () => void joinSession(service), forgetNoticesWithAccount],

  environmentCheck: EnvironmentCheck,
  signIn: <LoginScreen />,
  whileSignedIn: (
    <>
      <ServiceSession />
      <TrayAccountSync />
      <Announcements />
      <GateNotices />
      <FallbackChannel />
    </>
  ),

  header: {
    end: (
      <>
        <UpgradeControl />
        <AnnouncementButton />
      </>
    ),
  },

  views: {
    overview: OverviewView,
    settings: SettingsPage,
    customrelay: RelayView,
    contextwindow: ContextWindowView,
  },

  sidebar: {
    navigation: (
      <>
        <RelayNavItem />
        <ContextWindowNavItem />
      </>
    ),
    cards: <ServiceCard />,
  },

  statusBar: {
    start: (
      <>
        <StatusBarDivider />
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
