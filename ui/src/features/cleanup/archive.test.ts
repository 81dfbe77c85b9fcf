import { expect, it } from "vitest";
import {
  type ArchivedSession,
  confirmationName,
  type ArchiveScan,
  dateText,
  filterGroups,
  memoryVerdict,
  projectGroups,
  searchGroups,
  type SessionGroup,
  sizeText,
  sortGroups,
  withoutDeleted,
} from "./archive";

const chat = (id: string, title: string, bytes: number, lastActiveMs = 0, memory = "merged") =>
  ({ id, title, bytes, lastActiveMs, memory }) satisfies ArchivedSession;

const group = (
  projectName: string,
  displayCwd: string,
  sessions: ArchivedSession[],
  kind = "project",
): SessionGroup => ({
  kind,
  cwd: kind === "project" ? displayCwd : null,
  projectName,
  displayCwd,
  sessions,
  totalBytes: sessions.reduce((total, session) => total + session.bytes, 0),
});

const GROUPS = [
  group("", "/home/user/zeta", [
    chat("a", "修复登录", 300, 5),
    chat("b", "Refactor parser", 700, 9),
  ]),
  group("阿尔法", "/home/user/alpha", [chat("c", "写文档", 2000, 1)]),
  group("其它", "", [chat("d", "闲聊", 50, 20)], "none"),
];

it.each([
  [0, "0 B"],
  [-5, "0 B"],
  [1023, "1023 B"],
  [1536, "2 KB"],
  [5 * 1024 ** 2, "5 MB"],
  [1.5 * 1024 ** 3, "1.50 GB"],
])("%d bytes read as %s", (bytes, text) => {
  expect(sizeText(bytes)).toBe(text);
});

it("writes dates without padding the month and day", () => {
  expect(dateText(new Date(2026, 2, 7, 9, 5).getTime())).toBe("2026年3月7日 09:05");
});

it("filters by folder or kind, and a search keeps the matching chats with their size", () => {
  expect(projectGroups(GROUPS).map((g) => g.displayCwd)).toEqual([
    "/home/user/zeta",
    "/home/user/alpha",
  ]);
  expect(filterGroups(GROUPS, "p:/home/user/alpha")).toEqual([GROUPS[1]]);
  expect(filterGroups(GROUPS, "k:none")).toEqual([GROUPS[2]]);
  expect(filterGroups(GROUPS, "all")).toBe(GROUPS);

  const [found, ...rest] = searchGroups(GROUPS, "  PARSER ");
  expect(rest).toEqual([]);
  expect(found).toMatchObject({ displayCwd: "/home/user/zeta", totalBytes: 700 });
  expect(found?.sessions.map((s) => s.id)).toEqual(["b"]);
  // A folder that matches keeps all of its chats.
  expect(searchGroups(GROUPS, "zeta")[0]?.sessions).toHaveLength(2);
});

it("sorts by the newest chat, by name in Chinese order, or by size", () => {
  const order = (sort: string) => sortGroups(GROUPS, sort).map((g) => g.displayCwd || g.kind);
  expect(order("recent")).toEqual(["none", "/home/user/zeta", "/home/user/alpha"]);
  expect(order("size")).toEqual(["/home/user/alpha", "/home/user/zeta", "none"]);
  // Chinese names go by their reading, among the Latin ones: a(阿尔法), q(其它), zeta (its folder).
  expect(order("name")).toEqual(["/home/user/alpha", "none", "/home/user/zeta"]);
});

it("takes deleted chats out of the scan and counts it again", () => {
  const scan: ArchiveScan = { projects: GROUPS, totalBytes: 3050, totalCount: 4, env: null };
  const after = withoutDeleted(scan, ["a", "c"]);
  expect(after.projects.map((g) => g.displayCwd || g.kind)).toEqual(["/home/user/zeta", "none"]);
  expect(after).toMatchObject({ totalCount: 2, totalBytes: 750 });
});

it.each([
  [["merged", "pending", "pending"], "warn", "其中 2 条的内容尚未并入长期记忆"],
  [["merged", "unknown"], "unknown", "暂时无法确认"],
  [["none", "other"], "neutral", "这些聊天尚未提取记忆"],
  [["merged", "none"], "neutral", "其中 1 条已并入"],
  [["merged", "merged"], "safe", "这些内容已并入"],
])("memory %j is judged %s", (states, tone, text) => {
  const verdict = memoryVerdict(states.map((memory, i) => chat(String(i), "", 1, 0, memory)));
  expect(verdict.tone).toBe(tone);
  expect(verdict.text).toContain(text);
});

it("cuts a confirmation's name after 40 characters", () => {
  expect(confirmationName(` ${"名".repeat(41)} `)).toBe(`${"名".repeat(40)}...`);
  expect(confirmationName("名".repeat(40))).toBe("名".repeat(40));
});
