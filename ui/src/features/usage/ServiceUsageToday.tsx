import { Skeleton } from "@/controls";
import { CreditAmount, formatInteger } from "@/frame/credits";
import type { UsageSummary } from "@/frame/service";
import { serviceHourlyBars } from "./bars";
import { Figure, FigureRow, HOURLY_CHART_HEIGHT, HourlyChart, TokenFigure } from "./Figures";
import { ServiceModelTable } from "./ModelTables";
import { useI18n } from "./texts";

/** Today's usage as the service has billed it. */
export function ServiceUsageToday({ usage }: { usage: UsageSummary }) {
  const { t } = useI18n();
  const sum = (field: "inputTokens" | "outputTokens") =>
    usage.byModel.reduce((total, row) => total + row[field], 0);
  return (
    <>
      <FigureRow>
        <TokenFigure
          label={t("today.tokens")}
          total={usage.totalTokens}
          inputTokens={sum("inputTokens")}
          outputTokens={sum("outputTokens")}
        />
        <Figure label={t("today.requests")} value={formatInteger(usage.todayRequests)} />
        <Figure
          label={t("today.cost")}
          value={<CreditAmount fen={usage.totalCostFen} hint={false} />}
        />
      </FigureRow>
      {usage.hourly.some(({ tokens }) => tokens > 0) && (
        <HourlyChart bars={serviceHourlyBars(usage.hourly)} />
      )}
      <ServiceModelTable rows={usage.byModel} />
    </>
  );
}

export function UsageTodayPlaceholder() {
  const { t } = useI18n();
  return (
    <div aria-busy className="space-y-4">
      <FigureRow>
        {(["today.tokens", "today.requests", "today.cost"] as const).map((key) => (
          <Figure key={key} label={t(key)} value={<Skeleton className="h-7 w-24" />} />
        ))}
      </FigureRow>
      <div className="flex gap-1" style={{ height: HOURLY_CHART_HEIGHT }}>
        {Array.from({ length: 24 }, (_, hour) => (
          <Skeleton key={hour} className="h-full flex-1 rounded-sm" />
        ))}
      </div>
    </div>
  );
}
