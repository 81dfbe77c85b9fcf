import type { ReactNode } from "react";
import { type Bar, BarChart } from "@/controls";
import { formatInteger } from "@/frame/credits";
import { useI18n } from "./texts";

export const HOURLY_CHART_HEIGHT = 80;

/** Figures side by side. */
export function FigureRow({ children }: { children: ReactNode }) {
  return <dl className="grid auto-cols-fr grid-flow-col gap-4">{children}</dl>;
}

interface FigureProps {
  label: string;
  value?: ReactNode;
  note?: ReactNode;
}

export function Figure({ label, value, note }: FigureProps) {
  return (
    <div className="min-w-0 space-y-1 rounded-lg bg-muted/60 px-4 py-3">
      <dt className="text-xs text-muted-foreground">{label}</dt>
      {value && <dd className="text-xl font-semibold tabular-nums tracking-tight">{value}</dd>}
      {note && <dd className="text-xs tabular-nums text-muted-foreground">{note}</dd>}
    </div>
  );
}

interface TokenFigureProps {
  label: string;
  total: number;
  inputTokens: number;
  outputTokens: number;
}

export function TokenFigure({ label, total, inputTokens, outputTokens }: TokenFigureProps) {
  const { t } = useI18n();
  const note = (
    <span className="flex flex-wrap gap-x-3">
      <span>{`${t("usage.tokenInput")} ${formatInteger(inputTokens)}`}</span>
      <span>{`${t("usage.tokenOutput")} ${formatInteger(outputTokens)}`}</span>
    </span>
  );
  return <Figure label={label} value={formatInteger(total)} note={note} />;
}

export function HourlyChart({ bars }: { bars: Bar[] }) {
  const { t } = useI18n();
  return (
    <div className="space-y-2">
      <h3 className="text-xs text-muted-foreground">{t("today.hourly")}</h3>
      <BarChart aria-label={t("today.hourly")} bars={bars} height={HOURLY_CHART_HEIGHT} />
    </div>
  );
}
