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

/** The month and the day, for as many of `count` bars as there is room for. */
export function dayLabel(date: string, index: number, count: number): string | undefined {
  const step = count <= ALL_LABELLED_UP_TO ? 1 : Math.ceil(count / LABELS_OF_MANY);
  return index % step === 0 || index === count - 1 ? date.slice("2026-".length) : undefined;
}

function localBar(name: string, counts: UsageCounts, label?: string): Bar {
  const value = totalTokens(counts);
  const requests = `${formatInteger(counts.requests)} ${translate("usage.requests")}`;
  return { value, label, tip: tipLine(name, value, requests) };
}

export const localHourlyBars = (hours: UsageCounts[]) =>
  hours.map((counts, hour) => localBar(hourName(hour), counts, hourLabel(hour)));

export const localDailyBars = (days: (UsageCounts & { date: string })[]) =>
  days.map((day, index) => localBar(day.date, day, dayLabel(day.date, index, days.length)));

export function serviceHourlyBars(hours: UsageSummary["hourly"]): Bar[] {
  const line = (name: string, { tokens, costFen }: UsageAmount) =>
    tipLine(name, tokens, formatCredits(costFen));
  return hours.map((bucket) => ({
    value: bucket.tokens,
    label: hourLabel(bucket.hour),
    tip: [
      line(hourName(bucket.hour), bucket),
      ...bucket.models.map((usage) => line(usage.model, usage)),
    ].join("\n"),
  }));
}
