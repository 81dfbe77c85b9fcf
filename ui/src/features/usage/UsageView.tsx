import { CalendarDays } from "lucide-react";
import { useState } from "react";
import { BarChart, Card, EmptyState, FeaturePage, Notice, Segmented, Skeleton } from "@/controls";
import { CreditAmount, formatInteger } from "@/frame/credits";
import {
  errorMessage,
  isRelayOffline,
  type UsageRange,
  type UsageSummary,
  useUsageSummary,
} from "@/frame/service";
import { serviceDailyBars, serviceHourlyBars } from "./bars";
import { isComplete } from "./calendar";
import { Figure, FigureRow } from "./Figures";
import { LocalUsageNote, LocalUsagePanel } from "./LocalUsage";
import { ServiceModelTable } from "./ModelTables";
import { RecentRequestsPanel } from "./RecentRequestsPanel";
import { useUsageFollowsRequests } from "./refresh";
import { type DateRange, localDate } from "./rollups";
import { useUsageScope } from "./scope";
import { ScopeSelector } from "./ScopeSelector";
import { useI18n } from "./texts";
import { UsageDatePicker } from "./UsageDatePicker";

const CHART_HEIGHT = 112;
const PLACEHOLDER_BARS = 14;
const PLACEHOLDER_ROWS = 4;

type NamedRange = "today" | "7d" | "14d" | "30d";
const NAMED_RANGES: NamedRange[] = ["today", "7d", "14d", "30d"];
const DAYS_BEFORE_TODAY: Record<NamedRange, number> = { today: 0, "7d": 6, "14d": 13, "30d": 29 };

/** The local dates that a named range covers. */
function spanOf(range: NamedRange): DateRange {
  const first = new Date();
  first.setDate(first.getDate() - DAYS_BEFORE_TODAY[range]);
  return { from: localDate(first), to: localDate() };
}

/** How much was used and spent over a period, and what the gateway does right now. */
export function Usage() {
  const { t } = useI18n();
  const [range, setRange] = useState<NamedRange>("7d");
  const [custom, setCustom] = useState(false);
  const [start, setStart] = useState("");
  const [end, setEnd] = useState("");

  const complete = isComplete({ start, end });
  const span = custom ? { from: start, to: end } : spanOf(range);
  const scope = useUsageScope(span);
  const waiting = custom && !complete;
  useUsageFollowsRequests();

  const choices = [
    ...NAMED_RANGES.map((value) => ({ value, label: t(`usage.range.${value}`) })),
    { value: "custom" as const, label: t("usage.range.custom"), icon: CalendarDays },
  ];
  function choose(value: NamedRange | "custom") {
    if (value === "custom") return setCustom(true);
    setCustom(false);
    setRange(value);
  }

  return (
    <FeaturePage>
      <Card
        title={t("usage.title")}
        actions={
          <Segmented
            aria-label={t("usage.ranges")}
            value={custom ? "custom" : range}
            options={choices}
            onChange={choose}
          />
        }
      >
        {(scope.showTabs || custom) && (
          <div className="flex flex-wrap items-center gap-3">
            <ScopeSelector {...scope} />
            {custom && (
              <UsageDatePicker start={start} end={end} setStart={setStart} setEnd={setEnd} />
            )}
          </div>
        )}
        {scope.showTabs && scope.relayView && !waiting && <LocalUsageNote />}
        {waiting ? (
          <EmptyState icon={CalendarDays} title={t("usage.pickDates")} />
        ) : scope.relayView ? (
          <LocalUsagePanel days={scope.days} range={span} relayId={scope.scope} />
        ) : (
          <ServiceUsage range={custom ? `${start}~${end}` : range} />
        )}
      </Card>
      <RecentRequestsPanel />
    </FeaturePage>
  );
}

function ServiceUsage({ range }: { range: UsageRange }) {
  const { t } = useI18n();
  const usage = useUsageSummary(range);
  if (usage.isPending) return <UsagePlaceholder />;
  if (usage.error && !usage.data) {
    return isRelayOffline(usage.error) ? (
      <EmptyState title={t("usage.offline")} />
    ) : (
      <Notice>{errorMessage(usage.error)}</Notice>
    );
  }
  if (!usage.data) return null;
  // A refresh that failed leaves the last figures known, with what kept them from being new.
  return (
    <>
      {usage.error && <Notice tone="warning">{errorMessage(usage.error)}</Notice>}
      <ServiceFigures usage={usage.data} hourly={range === "today"} />
    </>
  );
}

function ServiceFigures({ usage, hourly }: { usage: UsageSummary; hourly: boolean }) {
  const { t } = useI18n();
  const bars = hourly ? serviceHourlyBars(usage.hourly, true) : serviceDailyBars(usage.series);
  return (
    <>
      <FigureRow>
        <Figure label={t("usage.totalTokens")} value={formatInteger(usage.totalTokens)} />
        <Figure
          label={t("usage.totalCost")}
          value={<CreditAmount fen={usage.totalCostFen} hint={false} />}
        />
      </FigureRow>
      {usage.series.length === 0 ? (
        <EmptyState title={t("usage.empty")} />
      ) : (
        <>
          <BarChart aria-label={t("usage.totalTokens")} bars={bars} height={CHART_HEIGHT} />
          <ServiceModelTable rows={usage.byModel} />
        </>
      )}
    </>
  );
}

function UsagePlaceholder() {
  const { t } = useI18n();
  return (
    <div aria-busy className="space-y-4">
      <FigureRow>
        {(["usage.totalTokens", "usage.totalCost"] as const).map((key) => (
          <Figure key={key} label={t(key)} value={<Skeleton className="h-7 w-24" />} />
        ))}
      </FigureRow>
      <div className="flex items-end gap-1" style={{ height: CHART_HEIGHT }}>
        {Array.from({ length: PLACEHOLDER_BARS }, (_, bar) => (
          <div key={bar} className="flex-1" style={{ height: `${40 + ((bar * 37) % 60)}%` }}>
            <Skeleton className="h-full rounded-sm" />
          </div>
        ))}
      </div>
      <div className="space-y-2">
        {Array.from({ length: PLACEHOLDER_ROWS }, (_, row) => (
          <Skeleton key={row} className="h-6 w-full" />
        ))}
      </div>
    </div>
  );
}
