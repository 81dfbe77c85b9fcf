// The gateway's last requests, rebuilt from its request events, and what a row says about them.

import type { CodexProxyEvent } from "@/features/gateway/commands";

export const RECENT_REQUESTS_MAX = 12;

const FACTS = [
  "method",
  "path",
  "bytesIn",
  "bytesSent",
  "bytesOut",
  "encoding",
  "images",
  "files",
  "assetBytes",
  "assetBytesAfter",
  "phase",
  "threadHash",
  "status",
  "durMs",
  "readyMs",
  "assetsMs",
  "gwMs",
  "upMs",
  "ttfbMs",
  "uploadMs",
  "inputTokens",
  "cachedTokens",
  "tokensOut",
  "failure",
  "upstreamId",
  "upstreamLabel",
  "model",
  "reasoningEffort",
] as const;

type Fact = (typeof FACTS)[number];

export type RequestRow = Pick<CodexProxyEvent, "id" | Fact> & {
  /** When the first event that the row was built from happened. */
  at?: number | null;
  /** The request's final event has been seen. */
  done: boolean;
  /** The attachment sizes before and after compression are shown. */
  revealed: boolean;
};

/** What a start event tells. */
const STARTING: Fact[] = [
  "phase",
  "method",
  "path",
  "bytesIn",
  "threadHash",
  "upstreamId",
  "upstreamLabel",
  "model",
  "reasoningEffort",
];
/** What a phase or progress event may update. */
const UNDER_WAY: Fact[] = [
  "phase",
  "bytesSent",
  "encoding",
  "images",
  "files",
  "assetBytes",
  "assetBytesAfter",
  "bytesOut",
  "tokensOut",
];
/** Taken from the final event as it stands, also where it lacks them. */
const FINAL: Fact[] = [
  "bytesSent",
  "encoding",
  "status",
  "durMs",
  "bytesOut",
  "inputTokens",
  "cachedTokens",
  "tokensOut",
  "failure",
];
/** Taken from the final event only where it has them. */
const FINAL_IF_KNOWN: Fact[] = [
  "phase",
  "images",
  "files",
  "assetBytes",
  "assetBytesAfter",
  "readyMs",
  "assetsMs",
  "gwMs",
  "upMs",
  "ttfbMs",
  "uploadMs",
  "upstreamId",
  "upstreamLabel",
  "model",
  "reasoningEffort",
];

const known = (value: unknown) => value !== undefined && value !== null;

function copy(row: RequestRow, event: CodexProxyEvent, facts: Fact[], onlyKnown: boolean) {
  const next: Record<string, unknown> = { ...row };
  for (const fact of facts) {
    if (!onlyKnown || known(event[fact])) next[fact] = event[fact] ?? null;
  }
  return next as RequestRow;
}

const newRow = (event: CodexProxyEvent, done: boolean): RequestRow => ({
  id: event.id,
  at: event.atMs ?? null,
  done,
  revealed: false,
});

/** The rows after `event`, newest first. */
export function applyEvent(rows: RequestRow[], event: CodexProxyEvent): RequestRow[] {
  const index = rows.findIndex((row) => row.id === event.id);
  const replace = (row: RequestRow) => rows.map((other, at) => (at === index ? row : other));
  const putFirst = (row: RequestRow) => [row, ...rows].slice(0, RECENT_REQUESTS_MAX);

  if (event.kind === "start") {
    return index >= 0 ? rows : putFirst(copy(newRow(event, false), event, STARTING, false));
  }
  if (event.kind === "phase" || event.kind === "progress") {
    return index >= 0 ? replace(copy(rows[index]!, event, UNDER_WAY, true)) : rows;
  }
  if (index < 0) return putFirst(copy(newRow(event, true), event, FACTS.slice(), false));
  const finished = copy(copy(rows[index]!, event, FINAL, false), event, FINAL_IF_KNOWN, true);
  return replace({ ...finished, done: true });
}

/** The gateway's recent events come newest first. */
export const rowsFromRecent = (events: CodexProxyEvent[]) =>
  [...events].reverse().reduce(applyEvent, [] as RequestRow[]);

export const isFailed = (row: RequestRow) =>
  row.done && (Boolean(row.failure) || (row.status ?? 0) >= 400);

/** Every request that went through fine was sent as it came. */
export function sentUncompressed(rows: RequestRow[]): boolean {
  const succeeded = rows.filter((row) => row.done && !isFailed(row));
  return succeeded.length > 0 && succeeded.every((row) => !row.encoding);
}

export type RequestType = "image" | "chat" | "check" | "other";

export function requestType(path: string | null | undefined): RequestType {
  const trimmed = (path ?? "").replace(/\/+$/, "");
  const endsIn = (...tails: string[]) => tails.some((tail) => trimmed.endsWith(tail));
  if (endsIn("/images/generations", "/images/edits")) return "image";
  if (endsIn("/responses", "/chat/completions", "/messages")) return "chat";
  return endsIn("/models") ? "check" : "other";
}

export const formatSeconds = (ms: number) => (ms < 100 ? "<0.1" : (ms / 1000).toFixed(1));

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

export type SegmentKind = "prepare" | "network" | "gateway" | "upstream" | "wait" | "receive";

export interface Segment {
  kind: SegmentKind;
  ms: number;
}

const SHOWN_FROM_MS = 100;
const TIMED_FROM_MS = 1000;

/** Where a finished request's time went. Empty when the figures do not add up. */
export function timingSegments(row: RequestRow): Segment[] {
  const { durMs, ttfbMs, readyMs, gwMs, upMs } = row;
  if (!row.done || !known(durMs) || !known(ttfbMs) || !known(readyMs)) return [];
  if (durMs! < TIMED_FROM_MS) return [];
  const assets = row.assetsMs ?? 0;
  const ready = readyMs! - assets;
  const upload = row.uploadMs ?? 0;
  const wait = ttfbMs! - readyMs! - upload;
  const receive = durMs! - ttfbMs!;
  if ([assets, ready, upload, wait, receive].some((ms) => ms < 0)) return [];

  const segments: Segment[] = [{ kind: "prepare", ms: assets + ready + upload }];
  const network = wait - (gwMs ?? 0) - (upMs ?? 0);
  if (known(gwMs) && known(upMs) && gwMs! >= 0 && upMs! >= 0 && network >= 0) {
    segments.push(
      { kind: "network", ms: network },
      { kind: "gateway", ms: gwMs! },
      { kind: "upstream", ms: upMs! },
    );
  } else {
    segments.push({ kind: "wait", ms: wait });
  }
  segments.push({ kind: "receive", ms: receive });
  return segments.filter(({ ms }) => ms >= SHOWN_FROM_MS);
}

/** The longest segment, when it took at least half of the request's time. */
export function bottleneck(segments: Segment[], durMs: number): Segment | undefined {
  const longest = segments.reduce<Segment | undefined>(
    (found, segment) => (!found || segment.ms > found.ms ? segment : found),
    undefined,
  );
  return longest && longest.ms >= durMs / 2 ? longest : undefined;
}

/** The share of the input that came from the cache, in whole percent; 100 only when all did. */
export function cacheShare(row: Pick<RequestRow, "inputTokens" | "cachedTokens">) {
  const { inputTokens: input, cachedTokens: cached } = row;
  if (!known(input) || input! <= 0 || !known(cached)) return undefined;
  const share = Math.min(cached!, input!);
  const percent = Math.round((share / input!) * 100);
  if (percent === 100 && share < input!) return 99;
  if (percent === 0 && share > 0) return 1;
  return percent;
}

/** The part of the request's size that compression saved, from 0 to 1. */
export function saving({ bytesIn, bytesSent }: Pick<RequestRow, "bytesIn" | "bytesSent">) {
  if (!known(bytesSent) || !bytesIn || bytesSent! >= bytesIn) return 0;
  return 1 - bytesSent! / bytesIn;
}

const REVEAL_PRESSES = 5;
const PRESS_GAP_MS = 900;

export interface PressCount {
  count: number;
  at: number;
}

/**
 * Counts one more press of a row's compression button. Gives the counter to keep, or undefined
 * once the row's sizes are to be revealed.
 */
export function countPress(previous: PressCount | undefined, now: number): PressCount | undefined {
  const count = previous && now - previous.at <= PRESS_GAP_MS ? previous.count + 1 : 1;
  return count >= REVEAL_PRESSES ? undefined : { count, at: now };
}
