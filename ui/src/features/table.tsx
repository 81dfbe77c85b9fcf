import { startHostSelection } from "@/features/codex/host";
import { Activity, Waypoints } from "lucide-react";
import { navigate, useCurrentView } from "@/frame/navigation";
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
import { ServiceSession } from "./service/ServiceSession";
import { joinSession } from "./service/sessionSteps";
import { SettingsView } from "./settings/SettingsView";
import { SupportMenuItem } from "./support/SupportDialog";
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

/** Where each feature appears. `FeatureTable` describes the places. */
export const features: FeatureTable = {
  startUp: [startHostSelection, () => void joinSession(service)],

  environmentCheck: EnvironmentCheck,
  signIn: <LoginScreen />,
  whileSignedIn: (
    <>
      <ServiceSession />
      <TrayAccountSync />
      <RelayWindowMarks />
      <TransportWatch />
    </>
  ),

  views: {
    overview: OverviewView,
    settings: SettingsView,
    customrelay: RelayView,
    connection: ConnectionView,
    codexconfig: CodexConfigView,
  },

  sidebar: {
    navigation: (
      <>
        <ConnectionNavItem />
        <RelayNavItem />
      </>
    ),
    cards: <ServiceCard />,
    accountMenu: <SupportMenuItem />,
  },

  header: { start: <RelayHeaderChip /> },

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
        <RelayStatusChip />
        <ThroughputBadge />
        <StatusBarDivider />
        <GatewayBadge />
      </>
    ),
  },
};
