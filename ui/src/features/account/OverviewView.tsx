import { useQueryClient } from "@tanstack/react-query";
import { WifiOff } from "lucide-react";
import { useEffect, useState } from "react";
import { Button, FeaturePage, Notice } from "@/controls";
import { TodayCard } from "@/features/usage/TodayCard";
import { lastingAtLeast } from "@/frame/delay";
import { useRouteView } from "@/frame/routes";
import { isRelayOffline, useAccountOverview } from "@/frame/service";
import { AccountCard } from "./AccountCard";
import { useI18n } from "./texts";

const RETRY_AT_LEAST_MS = 600;
const RECOVERY_CHECK_MS = 10_000;

export function OverviewView() {
  return (
    <FeaturePage>
      <OfflineBanner />
      <AccountCard />
      <TodayCard />
    </FeaturePage>
  );
}

/** While the service cannot be reached: the figures below are old. */
function OfflineBanner() {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const routeFailed = useRouteView().isError;
  const accountOffline = isRelayOffline(useAccountOverview().error);
  const [busy, setBusy] = useState(false);
  const shown = routeFailed || accountOffline;

  // The figures come back by themselves: the moment the route answers again, and now and then.
  useEffect(() => {
    if (!shown) return;
    if (!routeFailed) void queryClient.refetchQueries({ type: "active" });
    const timer = setInterval(
      () => void queryClient.refetchQueries({ type: "active" }),
      RECOVERY_CHECK_MS,
    );
    return () => clearInterval(timer);
  }, [queryClient, shown, routeFailed]);

  if (!shown) return null;

  async function retry() {
    setBusy(true);
    await lastingAtLeast(RETRY_AT_LEAST_MS, queryClient.refetchQueries({ type: "active" }));
    setBusy(false);
  }

  const action = (
    <Button size="small" variant="outline" busy={busy} onClick={() => void retry()}>
      {t("common.retry")}
    </Button>
  );
  return (
    <Notice tone="warning" icon={WifiOff} action={action}>
      {t("dash.offlineBanner")}
    </Notice>
  );
}
