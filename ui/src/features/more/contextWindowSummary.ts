// What the context window override amounts to, for the sidebar's badge and the client profile.

import { useSyncExternalStore } from "react";
import { contextWindowApi, type ContextWindowSetting } from "@/features/codex/commands";

export interface ContextWindowSummary {
  adjusted: boolean;
  /** The largest active override. */
  peak: number;
  count: number;
  mode: "global" | "perModel";
  threshold: number;
  overThreshold: boolean;
}

export const EMPTY_SUMMARY: ContextWindowSummary = {
  adjusted: false,
  peak: 0,
  count: 0,
  mode: "global",
  threshold: 0,
  overThreshold: false,
};

type SummarySource = Pick<ContextWindowSetting, "activeOverrides" | "mode" | "billingThreshold">;

export function summarize(setting: SummarySource | null | undefined): ContextWindowSummary {
  const overrides = setting?.activeOverrides ?? [];
  if (!setting || overrides.length === 0) return EMPTY_SUMMARY;
  const peak = Math.max(...overrides);
  return {
    adjusted: true,
    peak,
    count: overrides.length,
    mode: setting.mode,
    threshold: setting.billingThreshold,
    overThreshold: peak > setting.billingThreshold,
  };
}

let held = EMPTY_SUMMARY;
const listeners = new Set<() => void>();

const same = (a: ContextWindowSummary, b: ContextWindowSummary) =>
  (Object.keys(a) as (keyof ContextWindowSummary)[]).every((field) => a[field] === b[field]);

/** Subscribers hear of a new summary only when one of its fields differs. */
export function publishContextWindowSummary(setting: SummarySource | null | undefined): void {
  const next = summarize(setting);
  if (same(next, held)) return;
  held = next;
  for (const listener of [...listeners]) listener();
}

/** Reads the setting again; a failed read keeps the summary that is held. */
export async function refreshContextWindowSummary(): Promise<void> {
  try {
    publishContextWindowSummary(await contextWindowApi.read());
  } catch {
    // The badge keeps what it showed.
  }
}

export const contextWindowSummary = () => held;

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

export const useContextWindowSummary = () => useSyncExternalStore(subscribe, contextWindowSummary);

/** 1500000 → "1.5M", 1000000 → "1M", 272000 → "272K". */
export function formatWindowSize(tokens: number): string {
  if (tokens >= 1_000_000) {
    const millions = tokens / 1_000_000;
    return `${Number.isInteger(millions) ? millions : millions.toFixed(1)}M`;
  }
  return `${Math.round(tokens / 1000)}K`;
}
