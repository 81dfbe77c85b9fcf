// The page's rules: how chats are grouped and searched, and how sizes, dates, time left and the
// outcomes of imports are written.

import { formatSlashDateTime } from "@/frame/dates";
import type { ImportOutcome, ImportResult, TransferThread } from "./commands";

export interface ThreadGroup {
  key: string;
  cwd: string | null;
  displayCwd: string | null;
  kind: string;
  projectName: string | null;
  projectOrder: number | null;
  totalBytes: number;
  threads: TransferThread[];
}

const UNKNOWN_GROUP = "__unknown__";

/** The threads that match `search`, by group, in the order in which the page shows them. */
export function groupThreads(threads: readonly TransferThread[], search: string): ThreadGroup[] {
  const query = search.trim().toLowerCase();
  const groups = new Map<string, ThreadGroup>();
  for (const thread of threads) {
    const key = thread.groupCwd ?? UNKNOWN_GROUP;
    if (query) {
      const groupText = `${thread.projectName ?? ""} ${thread.groupDisplayCwd ?? ""}`.toLowerCase();
      const threadText = `${thread.title} ${thread.preview}`.toLowerCase();
      if (!groupText.includes(query) && !threadText.includes(query)) continue;
    }
    let group = groups.get(key);
    if (!group) {
      group = {
        key,
        cwd: thread.groupCwd,
        displayCwd: thread.groupDisplayCwd,
        kind: thread.groupKind,
        projectName: thread.projectName,
        projectOrder: thread.projectOrder,
        totalBytes: 0,
        threads: [],
      };
      groups.set(key, group);
    }
    group.threads.push(thread);
    group.totalBytes += thread.bytes;
  }
  const ordered = [...groups.values()];
  for (const group of ordered) group.threads.sort((a, b) => b.recencyAt - a.recencyAt);
  const newest = (group: ThreadGroup) => group.threads[0]?.recencyAt ?? 0;
  const position = new Map(ordered.map((group, index) => [group.key, index]));
  return ordered.sort((a, b) => {
    if (a.projectOrder !== b.projectOrder) {
      if (a.projectOrder === null) return 1;
      if (b.projectOrder === null) return -1;
      return a.projectOrder - b.projectOrder;
    }
    return newest(b) - newest(a) || position.get(a.key)! - position.get(b.key)!;
  });
}

const KB = 1024;

export function sizeText(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < KB ** 2) return `${Math.ceil(bytes / KB)} KB`;
  if (bytes < KB ** 3) return `${(bytes / KB ** 2).toFixed(1)} MB`;
  return `${(bytes / KB ** 3).toFixed(2)} GB`;
}

/** "2026/03/07 09:05" in local time; empty without a time. */
export const dateText = (ms: number | null | undefined): string =>
  ms ? formatSlashDateTime(ms) : "";

/** Seconds until `expiresAt`, never below zero. */
export const secondsLeft = (expiresAt: number, now: number) =>
  Math.max(0, Math.ceil((expiresAt - now) / 1000));

/** Whole minutes left, rounded up and at least one. */
export const minutesLeft = (expiresAt: number, now: number) =>
  Math.max(1, Math.ceil(secondsLeft(expiresAt, now) / 60));

/** The count of each outcome, in order of first appearance: "已新增 2 条；…". */
export function outcomeSummary(
  results: readonly ImportResult[],
  label: (outcome: ImportOutcome) => string,
): string {
  const counts = new Map<ImportOutcome, number>();
  for (const result of results) counts.set(result.outcome, (counts.get(result.outcome) ?? 0) + 1);
  return [...counts].map(([outcome, count]) => `${label(outcome)} ${count} 条`).join("；");
}

/** Rounded percentage done; 0 when nothing is to be done. */
export const percentDone = (done: number, total: number) =>
  total === 0 ? 0 : Math.round((done / total) * 100);
