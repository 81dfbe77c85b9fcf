// The service does not see what goes to a custom relay. These sums come from the gateway's records.

import { formatDate } from "@/frame/dates";
import type { UsageCounts, UsageRollupDay, UsageRollupLine } from "./commands";
import { translate } from "./texts";

const HOURS = 24;

/** Local dates, as in "2026-03-07". Both belong to the range. */
export interface DateRange {
  from: string;
  to: string;
}

export const twoDigits = (value: number) => String(value).padStart(2, "0");

export const localDate = (at = new Date()) => formatDate(at);

export const totalTokens = (counts: UsageCounts) => counts.inputTokens + counts.outputTokens;

export function sumCounts(lines: UsageCounts[]): UsageCounts {
  const sum = (field: keyof UsageCounts) => lines.reduce((total, line) => total + line[field], 0);
  return {
    requests: sum("requests"),
    inputTokens: sum("inputTokens"),
    cachedTokens: sum("cachedTokens"),
    outputTokens: sum("outputTokens"),
  };
}

export function linesIn(days: UsageRollupDay[], { from, to }: DateRange): UsageRollupLine[] {
  return days.filter(({ date }) => from <= date && date <= to).flatMap(({ lines }) => lines);
}

/** The lines of one custom relay, or with null those of the service. */
export function linesOf(days: UsageRollupDay[], range: DateRange, upstreamId: string | null) {
  return linesIn(days, range).filter((line) => (line.upstreamId ?? null) === upstreamId);
}

export interface ModelRow extends UsageCounts {
  /** Empty for requests whose model was not recorded. */
  model: string;
  label: string;
}

/** The most used model first. */
export function rowsByModel(lines: UsageRollupLine[]): ModelRow[] {
  const modelOf = (line: UsageRollupLine) => line.model ?? "";
  return [...new Set(lines.map(modelOf))]
    .map((model) => ({
      model,
      label: model || translate("usage.local.unknownModel"),
      ...sumCounts(lines.filter((line) => modelOf(line) === model)),
    }))
    .sort((a, b) => totalTokens(b) - totalTokens(a) || b.requests - a.requests);
}

/** One entry for each day of the range, also for days without requests. */
export function dailySeries(days: UsageRollupDay[], range: DateRange, upstreamId: string | null) {
  const series: (UsageCounts & { date: string })[] = [];
  // Noon exists on every day, whatever happens to the clocks.
  const day = new Date(`${range.from}T12:00`);
  for (const last = new Date(`${range.to}T12:00`); day <= last; day.setDate(day.getDate() + 1)) {
    const date = localDate(day);
    series.push({ date, ...sumCounts(linesOf(days, { from: date, to: date }, upstreamId)) });
  }
  return series;
}

/** The 24 hours of one day's lines; null when none of them names an hour. */
export function hourlySeries(lines: UsageRollupLine[]): UsageCounts[] | null {
  const hours = Array.from({ length: HOURS }, (_, hour) =>
    lines.filter((line) => line.hour === hour),
  );
  return hours.some((ofHour) => ofHour.length > 0) ? hours.map(sumCounts) : null;
}
