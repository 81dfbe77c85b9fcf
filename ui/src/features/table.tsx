import { type FeatureTable, StatusBarDivider } from "@/frame/shell";
import { LoginScreen } from "./login/LoginScreen";
import { RoutePicker } from "./routes/RoutePicker";
import { SettingsView } from "./settings/SettingsView";
import { GatewayBadge } from "./status/GatewayBadge";
import { ThroughputBadge } from "./status/ThroughputBadge";
import { UpstreamBadge } from "./status/UpstreamBadge";
import { TrayAccountSync } from "./tray/TrayAccountSync";

/** Where each feature appears. `FeatureTable` describes the places. */
export const features: FeatureTable = {
  signIn: <LoginScreen />,
  whileSignedIn: <TrayAccountSync />,

  views: {
    settings: SettingsView,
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
