import { Button, Card } from "@/controls";
import { useViewLink } from "@/frame/navigation";
import { isRelayOffline, useUsageSummary } from "@/frame/service";
import { LocalUsageNote, LocalUsageToday } from "./LocalUsage";
import { localDate } from "./rollups";
import { useUsageFollowsRequests } from "./refresh";
import { useUsageScope } from "./scope";
import { ScopeSelector } from "./ScopeSelector";
import { ServiceUsageToday, UsageTodayPlaceholder } from "./ServiceUsageToday";
import { useI18n } from "./texts";

/** Today's usage on the overview: the service's bill, or a custom relay's local count. */
export function TodayCard() {
  const { t } = useI18n();
  const today = localDate();
  const range = { from: today, to: today };
  const scope = useUsageScope(range);
  const usage = useUsageSummary("today", !scope.relayView);
  const openUsage = useViewLink("usage");
  useUsageFollowsRequests();

  const actions = (
    <>
      <ScopeSelector {...scope} />
      {openUsage && (
        <Button variant="ghost" size="small" onClick={openUsage}>
          {`${t("common.viewAll")} →`}
        </Button>
      )}
    </>
  );

  return (
    <Card title={t("today.title")} actions={actions}>
      {scope.relayView ? (
        <>
          <LocalUsageNote />
          <LocalUsageToday days={scope.days} range={range} relayId={scope.scope} />
        </>
      ) : usage.isPending ? (
        <UsageTodayPlaceholder />
      ) : usage.data ? (
        // After a failed refresh, the last figures known; the overview's banner says why.
        <ServiceUsageToday usage={usage.data} />
      ) : (
        usage.error && (
          <p className="text-xs text-muted-foreground">
            {t(isRelayOffline(usage.error) ? "today.offline" : "today.loadFailed")}
          </p>
        )
      )}
    </Card>
  );
}
