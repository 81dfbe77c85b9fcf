import type { Tone } from "@/controls";
import type { UpstreamStatus } from "@/frame/service";

const MAX_AGE_MS = 120_000;

export const INDICATOR_TONES = {
  operational: "success",
  minor: "warning",
  major: "alert",
  critical: "error",
  maintenance: "info",
  unknown: "neutral",
} satisfies Record<string, Tone>;

export type Indicator = keyof typeof INDICATOR_TONES;

const isIndicator = (code: string): code is Indicator => Object.hasOwn(INDICATOR_TONES, code);

/** How ChatGPT is doing. An answer that is old, or about something else, says nothing. */
export function upstreamIndicator(status: UpstreamStatus | undefined, now: number): Indicator {
  if (status?.upstream?.name !== "ChatGPT" || status.stale) return "unknown";
  const fresh = now - Date.parse(status.fetchedAt ?? "") <= MAX_AGE_MS;
  const { indicator } = status.upstream;
  return fresh && isIndicator(indicator) ? indicator : "unknown";
}
