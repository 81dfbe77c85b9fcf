import { startHostSelection } from "@/features/codex/host";
import { type FeatureTable, StatusBarDivider } from "@/frame/shell";
import { OverviewView } from "./account/OverviewView";
import { EnvironmentCheck } from "./environment/EnvironmentCheck";
import { LoginScreen } from "./login/LoginScreen";
import { RelayStatusChip, RelayWindowMarks } from "./relays/RelayIndicators";
import { RoutePicker } from "./routes/RoutePicker";
import { service } from "./service/service";
import { ServiceCard } from "./service/ServiceCard";
import { ServiceSession } from "./service/ServiceSession";
import { joinSession } from "./service/sessionSteps";
import { SettingsView } from "./settings/SettingsView";
import { SupportMenuItem } from "./support/SupportDialog";
import { GatewayBadge } from "./status/GatewayBadge";
import { ThroughputBadge } from "./status/ThroughputBadge";
import { UpstreamBadge } from "./status/UpstreamBadge";
import { TrayAccountSync } from "./tray/TrayAccountSync";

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
    </>
  ),

  views: {
    overview: OverviewView,
    settings: SettingsView,
  },

  sidebar: {
    cards: <ServiceCard />,
    accountMenu: <SupportMenuItem />,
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
        <RelayStatusChip />
        <ThroughputBadge />
        <StatusBarDivider />
        <GatewayBadge />
      </>
    ),
  },
};
