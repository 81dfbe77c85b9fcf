// The standby as the sidebar and the status bar show it: starting or on, its phones and its tasks.
import { Smartphone } from "lucide-react";
import { useEffect, useState } from "react";
import { Button, cn, Tooltip } from "@/controls";
import { useViewLink } from "@/frame/navigation";
import { StatusBarItem } from "@/frame/shell";
import { standby } from "./standby";
import { useI18n } from "./texts";

function useStandbyBadge() {
  const [status, setStatus] = useState(standby.status);
  const [runners, setRunners] = useState(standby.activeRunners);
  const [phones, setPhones] = useState(0);
  useEffect(() => {
    const offs = [
      standby.onStatus(setStatus),
      standby.onActiveRunners(setRunners),
      standby.onConnectedPhones(setPhones),
    ];
    // A change between the first render and the subscription is not missed.
    setStatus(standby.status);
    return () => offs.forEach((off) => off());
  }, []);
  return { status, runners, phones };
}

/** The sidebar's way to the Tessary page, with the number of running tasks. */
export function TessaryButton() {
  const { t } = useI18n();
  const { status, runners, phones } = useStandbyBadge();
  const open = useViewLink("tessary");
  if (!open) return null;
  const running = status === "running";
  const tip =
    status === "starting"
      ? t("remoteBadge.starting")
      : running && phones > 0
        ? t("remoteBadge.connected", { n: phones })
        : running
          ? t("remoteBadge.running")
          : t("nav.tessary");
  return (
    <Tooltip text={tip}>
      <Button variant="ghost" size="icon" className="relative" aria-label={tip} onClick={open}>
        <Smartphone className={cn(running && "text-primary")} />
        {running && runners > 0 && (
          <span className="absolute right-0.5 top-0.5 grid h-4 min-w-4 place-items-center rounded-full bg-warning px-1 text-2xs font-medium tabular-nums leading-none text-white dark:text-black">
            {runners > 9 ? "9+" : runners}
          </span>
        )}
      </Button>
    </Tooltip>
  );
}

/** Shown in the status bar only while the standby starts or runs. */
export function TessaryStatusBadge() {
  const { t } = useI18n();
  const { status, runners } = useStandbyBadge();
  const open = useViewLink("tessary");
  if (status !== "starting" && status !== "running") return null;
  const busy = status === "running" && runners > 0;
  return (
    <StatusBarItem tip={t("remoteBadge.tip")} onClick={open}>
      <Smartphone className={cn(busy && "animate-pulse text-warning")} />
      {status === "starting"
        ? t("remoteBadge.starting")
        : busy
          ? t("remoteBadge.phones", { n: runners })
          : t("remoteBadge.running")}
    </StatusBarItem>
  );
}
