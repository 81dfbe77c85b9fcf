import { ArrowRight, RotateCw } from "lucide-react";
import { Button, cn, Spinner, StatusDot, Switch } from "@/controls";
import { CODEX_APP_NAME } from "@/features/codex/commands";
import { openRestartPrompt } from "@/features/codex/CodexRestartDialog";
import { TransportAdjustButton } from "@/features/codex/transport/TransportNotice";
import { useCodexApp } from "@/features/codex/host";
import { useRestartNeeded } from "@/features/codex/restartNotice";
import { readRelaySource, useRelayIndicator, useRelaySetting } from "@/features/relays/settings";
import { useCurrentView, useViewLink } from "@/frame/navigation";
import { linkDriftText } from "./linkDrift";
import { useServiceUnreachable } from "./reachable";
import { service, useService } from "./service";
import { isAdjusting, type ServiceState } from "./serviceSwitch";
import { useI18n } from "./texts";

/** The sidebar's card: the switch, and what the service is doing. */
export function ServiceCard() {
  const { t } = useI18n();
  const state = useService((state) => state);
  const custom = useRelaySetting(readRelaySource) === "custom";
  const relay = useRelayIndicator();
  const busy = isAdjusting(state);
  const unreachable = useServiceUnreachable() && state.phase === "active";
  const label = custom ? t("relayMode.serviceLabel") : t("service.label");

  return (
    <section aria-label={label} className="surface space-y-2.5 p-3">
      <div className="flex items-center gap-2">
        <StatusDot tone={unreachable ? "warning" : TONES[state.phase]} pulse={busy} />
        <span className="min-w-0 flex-1 break-keep text-xs font-medium">{label}</span>
        <Switch
          aria-label={label}
          checked={state.switchOn}
          disabled={busy}
          onChange={(on) => void service.press(on)}
        />
      </div>
      <ServiceLine state={state} unreachable={unreachable} />
      {relay && (
        <p className="text-2xs text-muted-foreground">
          {relay.inject
            ? t("relayMode.serviceNoteInject")
            : t("relayMode.serviceNote", { name: relay.name })}
        </p>
      )}
      {!busy && (state.phase === "active" || state.phase === "stopped") && <RestartHint />}
      {state.phase === "active" && <TransportAdjustButton />}
    </section>
  );
}

const TONES = {
  stopped: "neutral",
  starting: "warning",
  stopping: "warning",
  active: "success",
  error: "error",
} as const;

function ServiceLine({ state, unreachable }: { state: ServiceState; unreachable: boolean }) {
  const { t } = useI18n();
  const view = useCurrentView();
  const openDetails = useViewLink("connection");
  switch (state.phase) {
    case "starting":
    case "stopping":
      return (
        <p className="flex items-center gap-2 text-xs text-muted-foreground" role="status">
          <Spinner className="size-3.5" />
          {t(state.phase === "starting" ? "service.starting" : "service.stopping")}
        </p>
      );
    case "active": {
      const current = view === "connection" || view === "codexconfig";
      const text = t(unreachable ? "service.unreachable" : "service.active");
      const tone = unreachable ? "text-warning" : "text-success";
      if (!openDetails) return <p className={cn("text-xs", tone)}>{text}</p>;
      return (
        <button
          type="button"
          aria-current={current ? "page" : undefined}
          onClick={openDetails}
          className={cn(
            "flex w-full items-center gap-1 rounded-md text-left text-xs hover:underline",
            tone,
            current && "font-medium",
          )}
        >
          <span className="flex-1">{text}</span>
          <ArrowRight className="size-3.5" />
        </button>
      );
    }
    case "error":
      return (
        <div className="space-y-2">
          <p className="break-words text-xs text-destructive" role="alert">
            {t("provision.failed", { error: state.error ?? "" })}
          </p>
          <Button
            size="small"
            variant="outline"
            icon={RotateCw}
            onClick={() => void service.retry()}
          >
            {t("common.retry")}
          </Button>
        </div>
      );
    default:
      if (state.linkDrift.length > 0) {
        const what = linkDriftText(state.linkDrift, t);
        return <p className="text-xs text-warning">{t("service.linkDrift", { what })}</p>;
      }
      if (state.externalOwner) {
        return (
          <div className="space-y-0.5 text-xs">
            <p className="text-warning">{t("service.externalOwner")}</p>
            <p className="text-muted-foreground">{t("service.externalOwner.hint")}</p>
          </div>
        );
      }
      // A stop that could not restore Codex's files says so, in place of "stopped".
      return state.error ? (
        <p className="break-words text-xs text-warning" role="alert">
          {state.error}
        </p>
      ) : (
        <p className="text-xs text-muted-foreground">{t("service.stopped")}</p>
      );
  }
}

function RestartHint() {
  const { t } = useI18n();
  const needed = useRestartNeeded();
  const installed = useCodexApp().data?.installed === true;
  if (!needed) return null;
  return (
    <div className="space-y-1.5 border-t pt-2">
      <p className="text-2xs text-muted-foreground">
        {t("service.restartHint", { app: CODEX_APP_NAME })}
      </p>
      {installed && (
        <Button size="small" variant="outline" onClick={() => openRestartPrompt()}>
          {t("restart.button", { app: CODEX_APP_NAME })}
        </Button>
      )}
    </div>
  );
}
