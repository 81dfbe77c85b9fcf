// What the quota views show of a snapshot.

import { formatDateTime, formatShortDateTime } from "@/frame/dates";
import type { QuotaSnapshot, QuotaWindow } from "./commands";
import { translate } from "./texts";

export function windowDuration({ seconds, name }: QuotaWindow): string {
  if (seconds === null) return name;
  if (seconds >= 86_400) return translate("oauth.quota.days", { n: Math.round(seconds / 86_400) });
  return translate("oauth.quota.hours", { n: Math.round((seconds / 3_600) * 10) / 10 });
}

export function windowRemaining({ remainingPercent, limited }: QuotaWindow): string {
  const text =
    remainingPercent === null
      ? translate("oauth.quota.unknown")
      : translate("oauth.quota.remaining", { n: Math.floor(remainingPercent) });
  return limited ? `${text} · ${translate("oauth.quota.limited")}` : text;
}

export const isExhausted = ({ limited, remainingPercent }: QuotaWindow) =>
  limited || remainingPercent === 0;

export interface ResetState {
  /** Shown on the count button; none while the cards could not be read. */
  cards: number | null;
  usable: number | null;
  pending: string | null;
  canUse: boolean;
}

export function resetState(snapshot: QuotaSnapshot | undefined, queryFailed: boolean): ResetState {
  const resets = snapshot?.resets;
  const usable = resets ? (resets.applicable ?? resets.available) : null;
  const pending = snapshot?.pendingResetId ?? null;
  return {
    cards: resets && !resets.error ? resets.available : null,
    usable,
    pending,
    canUse: !!pending || (!queryFailed && !resets?.error && usable !== null && usable > 0),
  };
}

/** Times here come in seconds. */
export const shortTime = (seconds: number) => formatShortDateTime(seconds * 1000);
export const fullTime = (seconds: number) => formatDateTime(seconds * 1000);

export function expirationsOf(snapshot: QuotaSnapshot | undefined): number[] {
  const resets = snapshot?.resets;
  if (!resets) return [];
  if (resets.expirations.length > 0) return resets.expirations;
  return resets.expiresAt ? [resets.expiresAt] : [];
}
