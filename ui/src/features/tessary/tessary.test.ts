import { expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import type { LinkStatus } from "./commands";
import { buildReport, displayRows, type ReportInput } from "./diagnostics";
import { linkEntry, PeerLink, sessionEntry } from "./link";
import { ConnectionLog } from "./log";
import * as projects from "./projects";

const SETTINGS = "settings.json";

test("a folder's project id is the FNV-1a hash of its path, the same on every run", () => {
  expect(projects.projectIdOf("")).toBe(`p_${(2166136261).toString(36)}`);
  expect(projects.projectIdOf("/w/site")).toBe(projects.projectIdOf("/w/site"));
  expect(projects.projectIdOf("/w/site")).not.toBe(projects.projectIdOf("/w/site2"));
  expect(projects.projectIdOf("C:\\代码")).toMatch(/^p_[0-9a-z]+$/);
});

test("stored entries are normalised: bad ids hashed, one entry per id, names cut, scratch last", () => {
  const long = "n".repeat(90);
  const list = projects.normaliseList([
    { id: "tessary.scratch", name: "x", path: "/scratch" },
    { id: "has blank", path: "/w/a" },
    { id: "ok:id-1", name: " 名字 ", path: "/w/b" },
    { id: "ok:id-1", name: "second", path: "/w/c" },
    { id: "bang!", path: `/w/${long}/` },
    { id: "emoji", name: `${"n".repeat(79)}😀x`, path: "/w/e" },
    { path: "  " },
    "not an object",
  ]);
  expect(list).toEqual([
    { id: projects.projectIdOf("/w/a"), name: "a", path: "/w/a" },
    { id: "ok:id-1", name: "名字", path: "/w/b" },
    { id: projects.projectIdOf(`/w/${long}/`), name: "n".repeat(80), path: `/w/${long}/` },
    // The 80th unit is the first half of the emoji: the name stops before it.
    { id: "emoji", name: "n".repeat(79), path: "/w/e" },
    { id: "tessary.scratch", name: "其他会话", path: "/scratch" },
  ]);
});

test("the older list of folders moves into the new form on first read", async () => {
  fakeBridge.storeFiles[SETTINGS] = { "remoteControl.allowedCwds": ["/w/old", " "] };
  const list = await projects.listAllowedProjects();
  expect(list).toEqual([{ id: projects.projectIdOf("/w/old"), name: "old", path: "/w/old" }]);
  expect(fakeBridge.storeFiles[SETTINGS]?.["remoteControl.allowedProjects"]).toEqual(list);
});

test("adding folders: once each, and the scratch root switches other sessions on", async () => {
  fakeBridge.handle("canonicalize_existing_dir", ({ path }: { path: string }) =>
    path.replace(/\/$/, ""),
  );
  fakeBridge.handle("tessary_scratch_root", () => "/data/scratch");
  const changed = vi.fn();
  const off = projects.onProjectsChanged(changed);
  await projects.addAllowedProject("/w/site/");
  const twice = await projects.addAllowedProject("/w/site");
  expect(twice.map((p) => p.path)).toEqual(["/w/site"]);
  const withScratch = await projects.addAllowedProject("/data/scratch/");
  expect(withScratch.map((p) => p.id)).toEqual([
    projects.projectIdOf("/w/site"),
    "tessary.scratch",
  ]);
  expect(fakeBridge.storeFiles[SETTINGS]?.["remoteControl.allowedCwds"]).toEqual(["/w/site"]);
  const removed = await projects.removeAllowedProject(projects.projectIdOf("/w/site"));
  expect(removed.map((p) => p.id)).toEqual(["tessary.scratch"]);
  expect(changed).toHaveBeenCalledTimes(3);
  off();
});

test("the log keeps the last 300 entries and the last 30 problems beside them", () => {
  let now = 0;
  const log = new ConnectionLog(() => ++now);
  log.note("error", "早先的错误");
  for (let i = 0; i < 300; i += 1) log.note("info", `信息 ${i}`);
  const entries = log.entries();
  expect(entries).toHaveLength(301);
  expect(entries[0]?.text).toBe("早先的错误");
  log.clear();
  log.note("info", "新的开始");
  expect(log.entries().map((e) => e.text)).toEqual(["早先的错误", "新的开始"]);
  // The clock put back an hour: what came last is still the log's end, where the page looks.
  now -= 3_600_000;
  log.note("connect", "手机已连接到这台电脑");
  expect(log.entries().map((e) => e.text)).toEqual([
    "早先的错误",
    "新的开始",
    "手机已连接到这台电脑",
  ]);
  // Put back over midnight: each day's divider where the day changes, none drawn twice as one.
  const at = (day: number, hour: number) => new Date(2026, 11, day, hour).getTime();
  const rows = displayRows([
    { id: 1, ts: at(31, 0), kind: "info", text: "a", detail: null },
    { id: 2, ts: at(30, 23), kind: "info", text: "b", detail: null },
    { id: 3, ts: at(31, 0), kind: "info", text: "c", detail: null },
  ]);
  expect(rows.filter((row) => "day" in row).map((row) => row.day)).toEqual([
    "2026-12-31",
    "2026-12-30",
    "2026-12-31",
  ]);
  expect(new Set(rows.map((row) => row.key)).size).toBe(rows.length);
});

test("link and session events read as the log's sentences", () => {
  const cases: [Parameters<typeof linkEntry>[0], string | null][] = [
    [
      { stage: "upgraded", peer: "abcdefghijk", upgradedToDirectMs: 1234 },
      "已建立直连（abcdefgh…），用时 1.2 秒",
    ],
    [
      { stage: "upgraded", upgradedToDirectMs: 30, rttMs: 12 },
      "已建立直连，用时 0.1 秒 · 延迟 12ms",
    ],
    [{ stage: "established", path: "relay" }, "连接方式：经公共中继，正在尝试建立直连"],
    [{ stage: "settled", path: "relay" }, "本次未能建立直连，将继续经公共中继传输"],
    [{ stage: "failed" }, null],
    [{ stage: "probing" }, "连接状态：probing"],
  ];
  for (const [event, text] of cases) expect(linkEntry(event)?.text ?? null).toBe(text);
  expect(linkEntry({ stage: "established", path: "direct", rttMs: 5, connectMs: 40 })?.detail).toBe(
    "stage=established path=direct connect=40ms rtt=5ms",
  );
  // The back end writes the members it has no value for as null: those are absent too.
  expect(
    linkEntry({
      stage: "established",
      path: "direct",
      connectMs: 1,
      upgradedToDirectMs: null,
      rttMs: 1,
      failure: null,
      peer: "p1",
    })?.detail,
  ).toBe("stage=established path=direct connect=1ms rtt=1ms peer=p1");
  expect(sessionEntry({ kind: "closed" })?.kind).toBe("disconnect");
  expect(sessionEntry({ kind: "handshake" })).toBeNull();
  expect(sessionEntry({ kind: "weird", detail: "x" })).toEqual({
    kind: "error",
    text: "与手机的连接出现异常：weird",
    detail: "event=weird cause=x",
  });
});

test("a refused phone re-syncs the grants at most once a minute, and odd counts read as 0", async () => {
  let now = 0;
  const notes: string[] = [];
  const link = new PeerLink(
    (_kind, text) => notes.push(text),
    () => now,
  );
  let syncs = 0;
  fakeBridge.handle("p2p_sync_grants", () => ++syncs && 1);
  const phones = vi.spyOn(await import("./commands").then((m) => m.remoteApi), "authorizedPhones");
  phones.mockResolvedValue([{ endpointId: "e" }]);
  link.peer({ accepted: false, reason: "not_authorized", peer: "p" });
  now = 30_000;
  link.peer({ accepted: false, reason: "not_authorized", peer: "p" });
  await vi.waitFor(() => expect(notes).toContain("已重新同步授权名单（1 台），请让手机再次连接。"));
  expect(syncs).toBe(1);
  now = 61_000;
  link.peer({ accepted: false, reason: "no_grants" });
  await vi.waitFor(() => expect(syncs).toBe(2));
  // The clock put back an hour: the last re-sync lies ahead of it and holds nothing off.
  now = -3_600_000;
  link.peer({ accepted: false, reason: "not_authorized", peer: "p" });
  await vi.waitFor(() => expect(syncs).toBe(3));
  now = -3_570_000;
  link.peer({ accepted: false, reason: "not_authorized", peer: "p" });
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(syncs).toBe(3);
  for (const count of [-1, 2.5, "3"]) {
    link.setConnected(4);
    link.setConnected(count);
    expect(link.connected).toBe(0);
  }
  phones.mockRestore();
});

const baseReport = (overrides: Partial<ReportInput> = {}): ReportInput => ({
  now: new Date(2026, 2, 7, 9, 30).getTime(),
  appVersion: "0.41.52",
  agent: {
    statusText: "待命中",
    serviceEnabled: true,
    relayActive: true,
    readiness: null,
    activeRunners: 0,
  },
  pairing: null,
  link: null,
  store: null,
  events: [],
  ...overrides,
});

test("the diagnostics report counts phones and relays, sizes and the grants' lifetime", () => {
  const link: LinkStatus = {
    running: true,
    endpointId: "ab",
    connectedCount: 2,
    authorizedCount: 1,
    grantsUsable: true,
    grantsStaleInMs: 5_400_000,
    profile: { udp_v4: true, udp_v6: false, mapping_varies: null, preferred_relay: "r".repeat(70) },
    sessions: [
      { peer: "0123456789", path: "direct", rxBytes: 1536, txBytes: -1 },
      { peer: "p2", label: "Pixel", path: "relay" },
    ],
  };
  const report = buildReport(
    baseReport({
      link,
      events: [
        {
          id: 1,
          ts: new Date(2026, 2, 7, 9, 5, 3).getTime(),
          kind: "error",
          text: "断了",
          detail: "a\n\tb   c",
        },
      ],
    }),
  );
  expect(report.headline).toEqual({ text: "2 台手机已连接（1 台经公共中继）", tone: "warn" });
  expect(report.peers[0]?.trafficText).toBe("收 1.5 KB / 发 — · 丢包 0 · 路径 0 条");
  const direct = report.sections[2]?.facts ?? [];
  expect(direct.find((f) => f.label === "授权名单")?.value).toBe("1 台 · 可用 · 1.5 小时后失效");
  expect(direct.find((f) => f.label === "公共中继")?.value).toBe("r".repeat(64));
  expect(report.text).toContain("09:05:03 [错误] 断了\n             ↳ a b c");
  expect(report.text).toContain("—— 2026-03-07 ——");
  expect(buildReport(baseReport()).headline).toEqual({ text: "直连尚未启动", tone: "idle" });
});

test("the copied report reads line by line as support expects it", () => {
  const at = (h: number, m: number, s = 0) => new Date(2026, 2, 7, h, m, s).getTime();
  const link: LinkStatus = {
    running: true,
    endpointId: "e1",
    connectedCount: 1,
    authorizedCount: 1,
    grantsUsable: true,
    grantsStaleInMs: 0,
    profile: {
      udp_v4: true,
      udp_v6: true,
      mapping_varies: false,
      has_global_v6: true,
      preferred_relay: "https://relay.example/r",
      relay_latency_ms: 42,
    },
    sessions: [
      {
        peer: "phone-peer-id",
        label: "Pixel",
        path: "direct",
        rttMs: 12,
        connectedAtMs: at(8, 5),
        appVersion: "2.1",
        protocol: 1,
        rxBytes: 10,
        txBytes: 2048,
        lostPackets: 3,
        pathsOpen: 2,
      },
    ],
    addr: { id: "e1" },
  };
  const report = buildReport(
    baseReport({
      agent: {
        statusText: "待命中",
        serviceEnabled: true,
        relayActive: false,
        readiness: { ok: false, reason: "缺少 Codex", codexInstalled: false, relayReady: true },
        activeRunners: 2,
      },
      pairing: { label: "", phoneDeviceId: "dev-1", lastSeenAt: null },
      link,
      store: {
        schemaVersion: 7,
        integrity: "ok",
        databaseBytes: 3 * 1024 * 1024,
        walBytes: 0,
        threadCount: 4,
        pendingApprovals: 1,
        blockedQueues: 0,
        operationStates: { succeeded: 3, failed: 0, running: 1 },
        ownershipStates: {},
        notificationStates: { pending: 2 },
      },
      events: [
        { id: 1, ts: at(9, 1, 2), kind: "connect", text: "手机已连接", detail: null },
        { id: 2, ts: at(9, 2, 3), kind: "deny", text: "已拒绝", detail: " x " },
      ],
    }),
  );
  expect(report.text.split("\n")).toEqual([
    "Tessary 连接日志",
    "=".repeat(46),
    "生成时间: 2026-03-07 09:30:00",
    "应用版本: 0.41.52",
    "当前状态: 直连 · Pixel",
    "",
    "[运行状态]",
    "Tessary: 待命中",
    "本机服务: 已开启（正在启动）",
    "本机运行环境: 缺少 Codex",
    "执行中任务: 2",
    "",
    "[绑定的手机]",
    "设备名: 未命名",
    "设备标识: dev-1",
    "最近连接: 尚未连接",
    "",
    "[本机直连]",
    "本机标识: e1",
    "授权名单: 1 台 · 可用",
    "UDP: IPv4 通 · IPv6 通",
    "NAT 类型: 非对称型（可建立直连）",
    "公网 IPv6: 有",
    "公共中继: relay.example · 42ms",
    "",
    "[当前连接 1]",
    "1) Pixel（phone-pe…）",
    "   路径: 直连 · 延迟 12ms · 已连接 1 小时 25 分钟",
    "   手机端: v2.1 · 协议 1",
    "   流量: 收 10 B / 发 2.0 KB · 丢包 3 · 路径 2 条",
    "",
    "[本机数据]",
    "库版本: 7 · 完整性: ok",
    "占用: 主库 3.0 MB · WAL 0 B",
    "会话数: 4 · 待确认: 1 · 被挡住的队列: 0",
    "任务状态: succeeded=3 running=1",
    "会话归属: 无",
    "推送状态: pending=2",
    "",
    "[连接日志 2 条]",
    "—— 2026-03-07 ——",
    "09:01:02 [连接] 手机已连接",
    "09:02:03 [拒绝] 已拒绝",
    `${" ".repeat(13)}↳ x`,
    "",
    "[本机拨号地址]",
    '{"id":"e1"}',
  ]);
  expect(report.headline.tone).toBe("ok");
  const empty = buildReport(baseReport()).text.split("\n");
  expect(empty.slice(empty.indexOf("[当前连接 0]"))).toEqual([
    "[当前连接 0]",
    "此刻没有手机连着这台电脑",
    "",
    "[本机数据]",
    "未读到",
    "",
    "[连接日志 0 条]",
    "暂无记录",
  ]);
});
