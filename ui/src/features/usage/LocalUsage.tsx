// One custom relay's usage, as the gateway has counted it.

import { BarChart, EmptyState, Notice } from "@/controls";
import { formatInteger } from "@/frame/credits";
import { localDailyBars, localHourlyBars } from "./bars";
import type { UsageRollupDay } from "./commands";
import { Figure, FigureRow, HourlyChart, TokenFigure } from "./Figures";
import { LocalModelTable } from "./ModelTables";
import {
  dailySeries,
  type DateRange,
  hourlySeries,
  linesOf,
  rowsByModel,
  sumCounts,
  totalTokens,
} from "./rollups";
import { useI18n } from "./texts";

const PAGE_CHART_HEIGHT = 112;

interface LocalUsageProps {
  days: UsageRollupDay[];
  range: DateRange;
  relayId: string;
}

/** Says that the figures are no bill. */
export function LocalUsageNote() {
  const { t } = useI18n();
  return <Notice tone="neutral">{t("usage.scope.noteRelay")}</Notice>;
}

/** For the overview, with today as the range. */
export function LocalUsageToday({ days, range, relayId }: LocalUsageProps) {
  const { t } = useI18n();
  const lines = linesOf(days, range, relayId);
  const totals = sumCounts(lines);
  const hours = hourlySeries(lines);
  return (
    <>
      <FigureRow>
        <TokenFigure label={t("today.tokens")} total={totalTokens(totals)} {...totals} />
        <Figure label={t("today.requests")} value={formatInteger(totals.requests)} />
        <Figure label={t("today.cost")} value="—" note={t("usage.local.costElsewhere")} />
      </FigureRow>
      {hours && <HourlyChart bars={localHourlyBars(hours)} />}
      <LocalModelTable rows={rowsByModel(lines)} />
    </>
  );
}

/** For the usage view. */
export function LocalUsagePanel({ days, range, relayId }: LocalUsageProps) {
  const { t } = useI18n();
  const lines = linesOf(days, range, relayId);
  const totals = sumCounts(lines);
  const bars =
    range.from === range.to
      ? localHourlyBars(hourlySeries(lines) ?? [])
      : localDailyBars(dailySeries(days, range, relayId));
  return (
    <>
      <FigureRow>
        <TokenFigure label={t("usage.totalTokens")} total={totalTokens(totals)} {...totals} />
        <Figure
          label={t("usage.totalRequests")}
          value={formatInteger(totals.requests)}
          note={t("usage.local.costElsewhere")}
        />
      </FigureRow>
      {totals.requests === 0 ? (
        <EmptyState title={t("usage.local.empty")} />
      ) : (
        <>
          {bars.length > 0 && (
            <BarChart aria-label={t("usage.totalTokens")} bars={bars} height={PAGE_CHART_HEIGHT} />
          )}
          <LocalModelTable rows={rowsByModel(lines)} />
        </>
      )}
      <p className="text-xs text-muted-foreground">{t("usage.local.note")}</p>
    </>
  );
}
