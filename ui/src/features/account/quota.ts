import type { QuotaWindow } from "@/frame/service";
import { translate } from "./texts";

const MIN_BAR_PERCENT = 2;
const MINUTE_MS = 60_000;

export const isExhausted = ({ used, cap }: QuotaWindow) => cap > 0 && used >= cap;

export function quotaUse(window: QuotaWindow) {
  const over = isExhausted(window);
  const perMille = window.cap > 0 ? Math.max(0, (window.used * 1000) / window.cap) : 0;
  return {
    over,
    /** Cut rather than rounded: only a window that is used up reads 100. */
    percent: over ? 100 : Math.floor(perMille) / 10,
    barPercent: Math.min(100, Math.max(MIN_BAR_PERCENT, perMille / 10)),
  };
}

export function resetText(resetAt: string, now: number): string {
  const minutes = Math.ceil((Date.parse(resetAt) - now) / MINUTE_MS);
  if (Number.isNaN(minutes) || minutes <= 0) return translate("sub.resetIn.soon");
  const hours = Math.floor(minutes / 60);
  if (hours >= 24) return translate("sub.resetIn.dh", { d: Math.floor(hours / 24), h: hours % 24 });
  if (hours > 0) return translate("sub.resetIn.hm", { h: hours, m: minutes % 60 });
  return translate("sub.resetIn.m", { m: minutes });
}
