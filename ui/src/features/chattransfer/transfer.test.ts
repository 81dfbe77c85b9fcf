import { expect, test } from "vitest";
import type { ImportResult, TransferThread } from "./commands";
import { dateText, groupThreads, minutesLeft, outcomeSummary, sizeText } from "./transfer";

const thread = (id: string, fields: Partial<TransferThread>): TransferThread => ({
  id,
  title: id,
  preview: "",
  updatedAt: 0,
  recencyAt: 0,
  bytes: 100,
  groupCwd: null,
  groupDisplayCwd: null,
  groupKind: "folder",
  projectName: null,
  projectOrder: null,
  ...fields,
});

const THREADS = [
  thread("old", { groupCwd: "/a", groupDisplayCwd: "~/a", recencyAt: 1 }),
  thread("shop-1", { groupCwd: "/shop", projectName: "Shop", projectOrder: 2, recencyAt: 5 }),
  thread("new", { groupCwd: "/b", groupDisplayCwd: "~/b", recencyAt: 9 }),
  thread("shop-2", { groupCwd: "/shop", projectName: "Shop", projectOrder: 2, recencyAt: 7 }),
  thread("first", { groupCwd: "/first", projectName: "First", projectOrder: 0, recencyAt: 0 }),
  thread("lost", { title: "修复 Login", bytes: 50 }),
];

test("groups come in project order, then by their newest chat; chats newest first", () => {
  const groups = groupThreads(THREADS, "");
  expect(groups.map((group) => group.key)).toEqual(["/first", "/shop", "/b", "/a", "__unknown__"]);
  expect(groups[1]!.threads.map((t) => t.id)).toEqual(["shop-2", "shop-1"]);
  expect(groups[1]!.totalBytes).toBe(200);
});

test("a search keeps a whole group by its project, or single chats by their text", () => {
  expect(groupThreads(THREADS, " shop ").map((g) => [g.key, g.threads.length])).toEqual([
    ["/shop", 2],
  ]);
  expect(groupThreads(THREADS, "LOGIN").map((g) => g.threads.map((t) => t.id))).toEqual([["lost"]]);
  expect(groupThreads(THREADS, "~/b").map((g) => g.key)).toEqual(["/b"]);
});

test("sizes round kilobytes up and show one decimal of megabytes", () => {
  expect([1023, 1025, 1_572_864, 3 * 1024 ** 3].map(sizeText)).toEqual([
    "1023 B",
    "2 KB",
    "1.5 MB",
    "3.00 GB",
  ]);
});

test("dates are written with a four-digit year and two-digit fields, and none without a time", () => {
  expect(dateText(new Date(2026, 2, 7, 9, 5).getTime())).toBe("2026/03/07 09:05");
  expect(dateText(new Date(2026, 10, 23, 21, 45).getTime())).toBe("2026/11/23 21:45");
  expect([0, null, undefined, Number.NaN].map(dateText)).toEqual(["", "", "", ""]);
});

test("time left is at least a minute, also once it has run out", () => {
  expect(minutesLeft(30_000, 0)).toBe(1);
  expect(minutesLeft(0, 5_000)).toBe(1);
  expect(minutesLeft(600_000, 0)).toBe(10);
  expect(minutesLeft(61_000, 0)).toBe(2);
});

test("the summary counts outcomes in order of first appearance", () => {
  const results = ["added", "unchanged", "added"].map(
    (outcome) => ({ title: "t", outcome, snapshotId: "s" }) as ImportResult,
  );
  expect(outcomeSummary(results, (outcome) => outcome)).toBe("added 2 条；unchanged 1 条");
});
