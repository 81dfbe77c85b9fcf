import { describe, expect, test } from "vitest";
import type { CodexProxyEvent } from "@/features/gateway/commands";
import { dayLabel } from "./bars";
import { chooseDay, monthGrid, type Picking } from "./calendar";
import {
  applyEvent,
  bottleneck,
  cacheShare,
  countPress,
  type RequestRow,
  rowsFromRecent,
  saving,
  timingSegments,
} from "./requests";

const start = (id: number, facts: Partial<CodexProxyEvent> = {}): CodexProxyEvent => ({
  id,
  kind: "start",
  phase: "start",
  path: "/v1/responses",
  model: "gpt-5",
  atMs: 1000 + id,
  ...facts,
});

describe("merging request events", () => {
  test("a request's events build one row, and the final event settles it", () => {
    const events: CodexProxyEvent[] = [
      start(1, { bytesIn: 5000 }),
      start(1, { model: "other" }),
      { id: 1, kind: "phase", phase: "waiting_response", bytesSent: 900, model: "ignored" },
      { id: 1, kind: "progress", tokensOut: 10, encoding: null },
      { id: 2, kind: "phase", phase: "writing" },
      { id: 1, kind: "end", status: 200, durMs: 1500, inputTokens: 40, tokensOut: 12, model: null },
    ];
    const rows = events.reduce(applyEvent, []);
    expect(rows).toEqual([
      expect.objectContaining({
        id: 1,
        done: true,
        phase: "waiting_response",
        model: "gpt-5",
        bytesIn: 5000,
        // The final event's figures stand as they are, also where it lacks them.
        bytesSent: null,
        status: 200,
        tokensOut: 12,
        cachedTokens: null,
        at: 1001,
      }),
    ]);
  });

  test("a final event for an unknown id adds a done row at the top, and twelve rows are kept", () => {
    let rows = Array.from({ length: 12 }, (_, n) => start(n)).reduce(applyEvent, []);
    rows = applyEvent(rows, { id: 99, kind: "end", status: 502, failure: "net_timeout" });
    expect(rows).toHaveLength(12);
    expect(rows[0]).toMatchObject({ id: 99, done: true, status: 502, failure: "net_timeout" });
    expect(rows.at(-1)!.id).toBe(1);
  });

  test("the recent events come newest first and end newest first", () => {
    const rows = rowsFromRecent([{ id: 2, kind: "end", status: 200 }, start(2), start(1)]);
    expect(rows.map(({ id, done }) => [id, done])).toEqual([
      [2, true],
      [1, false],
    ]);
  });
});

const finished = (facts: Partial<RequestRow>): RequestRow => ({
  id: 1,
  done: true,
  revealed: false,
  ...facts,
});

describe("timing segments", () => {
  test.each([
    ["a request under a second", { durMs: 900, ttfbMs: 500, readyMs: 10 }],
    ["a negative wait", { durMs: 3000, ttfbMs: 500, readyMs: 600 }],
    ["no time to first byte", { durMs: 3000, readyMs: 600 }],
  ])("none for %s", (_, facts) => expect(timingSegments(finished(facts))).toEqual([]));

  test("splits the wait where the gateway and the upstream tell their share", () => {
    const row = finished({
      durMs: 10_000,
      assetsMs: 200,
      readyMs: 300,
      uploadMs: 50,
      ttfbMs: 7350,
      gwMs: 40,
      upMs: 6500,
    });
    const segments = timingSegments(row);
    // The gateway's 40 ms fall below what is shown.
    expect(segments).toEqual([
      { kind: "prepare", ms: 350 },
      { kind: "network", ms: 460 },
      { kind: "upstream", ms: 6500 },
      { kind: "receive", ms: 2650 },
    ]);
    expect(bottleneck(segments, 10_000)?.kind).toBe("upstream");
    expect(timingSegments({ ...row, gwMs: null })).toContainEqual({ kind: "wait", ms: 7000 });
    expect(bottleneck([{ kind: "wait", ms: 400 }], 1000)).toBeUndefined();
  });
});

test.each([
  [999, 1000, 99],
  [1, 1_000_000, 1],
  [1000, 1000, 100],
  [0, 1000, 0],
  [2000, 1000, 100],
  [null, 1000, undefined],
  [5, 0, undefined],
])("%s cached of %s input tokens is a share of %s", (cachedTokens, inputTokens, share) => {
  expect(cacheShare({ cachedTokens, inputTokens })).toBe(share);
});

test("compression saves what was not sent", () => {
  expect(saving({ bytesIn: 100_000, bytesSent: 60_000 })).toBeCloseTo(0.4);
  expect(saving({ bytesIn: 100_000, bytesSent: 97_000 })).toBeLessThan(0.05);
  expect(saving({ bytesIn: 100_000, bytesSent: 120_000 })).toBe(0);
  expect(saving({ bytesIn: 100_000, bytesSent: null })).toBe(0);
});

test("five quick presses reveal, and a pause starts the count again", () => {
  const press = (times: number[]) =>
    times.reduce<ReturnType<typeof countPress> | "revealed">(
      (counter, at) => (counter === "revealed" ? counter : (countPress(counter, at) ?? "revealed")),
      undefined,
    );
  expect(press([0, 800, 1600, 2400, 3200])).toBe("revealed");
  expect(press([0, 800, 1600, 2400, 3400])).toEqual({ count: 1, at: 3400 });
});

test.each([
  [30, [0, 4, 8, 12, 16, 20, 24, 28, 29]],
  [31, [0, 4, 8, 12, 16, 20, 24, 28, 30]],
  [16, Array.from({ length: 16 }, (_, index) => index)],
])("%s daily bars are labelled on the first, every few, and the last", (count, labelled) => {
  const bars = Array.from({ length: count }, (_, index) => index);
  expect(bars.filter((index) => dayLabel("2026-03-07", index, count))).toEqual(labelled);
  expect(dayLabel("2026-03-07", 0, count)).toBe("03-07");
});

describe("picking a range", () => {
  const picking = (facts: Partial<Picking>): Picking => ({
    start: "",
    end: "",
    editing: "start",
    open: true,
    ...facts,
  });
  test.each([
    ["a first start", {}, "2026-03-05", { start: "2026-03-05", editing: "end", open: true }],
    [
      "a start after the end",
      { start: "2026-03-01", end: "2026-03-04" },
      "2026-03-09",
      { start: "2026-03-09", end: "", editing: "end", open: true },
    ],
    [
      "a start before the end",
      { start: "2026-03-01", end: "2026-03-04" },
      "2026-03-02",
      { start: "2026-03-02", end: "2026-03-04", open: false },
    ],
    [
      "an end before the start",
      { start: "2026-03-05", editing: "end" },
      "2026-03-02",
      { start: "2026-03-02", end: "", editing: "end", open: true },
    ],
    [
      "an end",
      { start: "2026-03-05", editing: "end" },
      "2026-03-08",
      { end: "2026-03-08", open: false },
    ],
    [
      "an end with no start",
      { editing: "end" },
      "2026-03-08",
      { end: "2026-03-08", editing: "start" },
    ],
  ] as const)("%s", (_, before, day, after) => {
    expect(chooseDay(picking(before), day)).toMatchObject(after);
  });

  test("a month's grid has six weeks from the Sunday on or before its first", () => {
    const grid = monthGrid(new Date(2026, 2, 1, 12));
    expect(grid).toHaveLength(42);
    expect([grid[0], grid.at(-1)]).toEqual(["2026-03-01", "2026-04-11"]);
    expect(monthGrid(new Date(2026, 3, 1, 12))[0]).toBe("2026-03-29");
  });
});
