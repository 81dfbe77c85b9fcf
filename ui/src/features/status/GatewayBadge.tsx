import { StatusDot } from "@/controls";
import { type CodexProxyStatus, useGatewayStatus } from "@/features/gateway/commands";
import { useServiceEnabled } from "@/features/service/enabledFlag";
import { useServiceUnreachable } from "@/features/service/reachable";
import { useViewLink } from "@/frame/navigation";
import { StatusBarItem } from "@/frame/shell";
import { useI18n } from "./texts";
import { tipLines } from "./tipLines";

const TONES = {
  waitingService: "warning",
  stopped: "error",
  pending: "warning",
  unreachable: "warning",
  running: "success",
} as const;

function gatewayState(
  serviceEnabled: boolean,
  unreachable: boolean,
  status?: CodexProxyStatus,
): keyof typeof TONES {
  if (!serviceEnabled) return "waitingService";
  if (!status?.running) return "stopped";
  if (!status.upstreamConfigured) return "pending";
  return unreachable ? "unreachable" : "running";
}

export function GatewayBadge() {
  const { t } = useI18n();
  const { data: status } = useGatewayStatus();
  const state = gatewayState(useServiceEnabled(), useServiceUnreachable(), status);
  const openUsage = useViewLink("usage");
  const openConnection = useViewLink("connection");
  return (
    <>
      <StatusBarItem
        tip={tipLines(openUsage && t("proxyBadge.viewUsage"), t("proxyBadge.tip"))}
        onClick={openUsage}
        className="max-sm:hidden"
      >
        {t("proxy.requests.active")} {status?.requestsActive ?? 0}
        {status?.maxConcurrency != null && ` / ${status.maxConcurrency}`}
      </StatusBarItem>
      <StatusBarItem
        tip={tipLines(
          openConnection && t("proxyBadge.viewDetails"),
          t("proxyBadge.tip"),
          t("proxy.note.tray"),
        )}
        onClick={openConnection}
      >
        <StatusDot tone={TONES[state]} />
        {t(`proxy.state.${state}`)}
      </StatusBarItem>
    </>
  );
}
