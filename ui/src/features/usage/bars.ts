import type { Bar } from "@/controls";
import { formatCredits, formatInteger } from "@/frame/credits";
import type { UsageAmount, UsageSummary } from "@/frame/service";
import type { UsageCounts } from "./commands";
import { totalTokens, twoDigits } from "./rollups";
import { translate } from "./texts";

const LABELLED_HOURS = [0, 6, 12, 18, 23];
const ALL_LABELLED_UP_TO = 16;
const LABELS_OF_MANY = 8;

const hourLabel = (hour: number) => (LABELLED_HOURS.includes(hour) ? String(hour) : undefined);
const hourName = (hour: number) => `${twoDigits(hour)}:00`;
const tipLine = (name: string, tokens: number, rest: string) =>
  `${name} · ${formatInteger(tokens)} tokens · ${rest}`;

/**
 * `label` on every bar of a few, else on every few bars from the first, and on the last. The chart
 * leaves out a label that would run into its neighbour.
 */
function labelIfRoom(label: string, index: number, count: number): string | undefined {
  const step = count <= ALL_LABELLED_UP_TO ? 1 : Math.ceil(count / LABELS_OF_MANY);
  return index === count - 1 || index % step === 0 ? label : undefined;
}

/** The month and the day. */
export const dayLabel = (date: string, index: number, count: number) =>
  labelIfRoom(date.slice("2026-".length), index, count);

function localBar(name: string, counts: UsageCounts, label?: string): Bar {
  const value = totalTokens(counts);
  const requests = `${formatInteger(counts.requests)} ${translate("usage.requests")}`;
  return { value, label, tip: tipLine(name, value, requests) };
}

export const localHourlyBars = (hours: UsageCounts[]) =>
  hours.map((counts, hour) => localBar(hourName(hour), counts, hourLabel(hour)));

export const localDailyBars = (days: (UsageCounts & { date: string })[]) =>
  days.map((day, index) => localBar(day.date, day, dayLabel(day.date, index, days.length)));

const serviceLine = (name: string, { tokens, costFen }: UsageAmount) =>
  tipLine(name, tokens, formatCredits(costFen));

/** The usage view names more hours than the overview's smaller chart. */
export function serviceHourlyBars(hours: UsageSummary["hourly"], allLabels = false): Bar[] {
  return hours.map((bucket, index) => ({
    value: bucket.tokens,
    label: allLabels
      ? labelIfRoom(twoDigits(bucket.hour), index, hours.length)
      : hourLabel(bucket.hour),
    tip: [
      serviceLine(hourName(bucket.hour), bucket),
      ...bucket.models.map((usage) => serviceLine(usage.model, usage)),
    ].join("\n"),
  }));
}

export const serviceDailyBars = (series: UsageSummary["series"]): Bar[] =>
  series.map((day, index) => ({
    value: day.tokens,
    label: dayLabel(day.date, index, series.length),
    tip: serviceLine(day.date, day),
  }));
