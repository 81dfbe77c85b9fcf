// The connection diagnostics: from the log, the link's status and the store's health, the view on
// the Tessary page and the plain-text report that the user copies for support.

import { formatClock, formatDate } from "@/frame/dates";
import type { LinkStatus } from "./commands";
import { pathText } from "./link";
import type { LogEntry, LogKind } from "./log";
import type { Readiness } from "./standby";

export interface StoreDiagnostics {
  schemaVersion?: number;
  integrity?: string;
  databaseBytes?: number;
  walBytes?: number;
  threadCount?: number;
  pendingApprovals?: number;
  blockedQueues?: number;
  operationStates?: Record<string, number>;
  ownershipStates?: Record<string, number>;
  notificationStates?: Record<string, number>;
}

export interface ReportInput {
  now: number;
  appVersion: string;
  agent: {
    statusText: string;
    serviceEnabled: boolean;
    relayActive: boolean | null;
    readiness: Readiness | null;
    activeRunners: number;
  };
  pairing: { label?: string; phoneDeviceId: string; lastSeenAt?: string | null } | null;
  link: LinkStatus | null;
  store: StoreDiagnostics | null;
  events: LogEntry[];
}

export interface Fact {
  label: string;
  value: string;
  tone?: "warn" | "bad";
  mono?: boolean;
}

export interface PeerRow {
  peer: string;
  shortPeer: string;
  label: string;
  path: "direct" | "relay" | "unknown";
  pathText: string;
  rttText: string;
  connectedText: string;
  clientText: string;
  trafficText: string;
}

export type DisplayRow =
  | { key: string; day: string }
  | { key: string; time: string; kind: LogKind; text: string; detail: string | null };

export interface Report {
  headline: { text: string; tone: "idle" | "warn" | "ok" };
  peers: PeerRow[];
  sections: { title: string; facts: Fact[] }[];
  events: DisplayRow[];
  text: string;
}

const KIND_LABEL: Record<LogKind, string> = {
  connect: "连接",
  disconnect: "断开",
  task: "任务",
  progress: "进度",
  done: "完成",
  approve: "授权",
  deny: "拒绝",
  error: "错误",
  info: "信息",
};

export function formatSize(bytes: unknown): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "—";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

const shortPeer = (peer: string) => (peer.length > 8 ? `${peer.slice(0, 8)}…` : peer);
const dateTime = (time: number | string) => `${formatDate(time)} ${formatClock(time)}`;

function relayHost(relay: string | null | undefined): string {
  if (!relay) return "未选定";
  try {
    return new URL(relay).host || relay.slice(0, 64);
  } catch {
    return relay.slice(0, 64);
  }
}

function headline({ link, agent }: ReportInput): Report["headline"] {
  if (!link?.running)
    return { text: agent.serviceEnabled ? "直连尚未启动" : "服务未开启", tone: "idle" };
  const sessions = link.sessions;
  if (sessions.length === 0) return { text: "待命中，此刻没有手机连着这台电脑", tone: "idle" };
  const relayed = sessions.filter((s) => s.path !== "direct").length;
  const tone = relayed > 0 ? "warn" : "ok";
  if (sessions.length === 1) {
    const [only] = sessions;
    return { text: `${pathText(only?.path)} · ${only?.label || "手机"}`, tone };
  }
  return {
    text: `${sessions.length} 台手机已连接${relayed > 0 ? `（${relayed} 台经公共中继）` : ""}`,
    tone,
  };
}

function peerRows({ link, now }: ReportInput): PeerRow[] {
  return (link?.sessions ?? []).map((session) => {
    const minutes = Math.floor((now - (session.connectedAtMs ?? now)) / 60_000);
    const client = [
      session.appVersion && `v${session.appVersion}`,
      session.protocol !== undefined && `协议 ${session.protocol}`,
    ].filter(Boolean);
    return {
      peer: session.peer,
      shortPeer: shortPeer(session.peer),
      label: session.label || "手机",
      path: session.path === "direct" || session.path === "relay" ? session.path : "unknown",
      pathText: pathText(session.path),
      rttText: typeof session.rttMs === "number" && session.rttMs >= 0 ? `${session.rttMs}ms` : "—",
      connectedText:
        minutes < 1
          ? "刚刚连接"
          : minutes < 60
            ? `已连接 ${minutes} 分钟`
            : `已连接 ${Math.floor(minutes / 60)} 小时 ${minutes % 60} 分钟`,
      clientText: client.length > 0 ? client.join(" · ") : "版本未知",
      trafficText: `收 ${formatSize(session.rxBytes)} / 发 ${formatSize(session.txBytes)} · 丢包 ${session.lostPackets ?? 0} · 路径 ${session.pathsOpen ?? 0} 条`,
    };
  });
}

function sections({ agent, pairing, link }: ReportInput): Report["sections"] {
  const service: Fact = agent.serviceEnabled
    ? { label: "本机服务", value: agent.relayActive === false ? "已开启（正在启动）" : "已开启" }
    : { label: "本机服务", value: "未开启", tone: "warn" };
  const readiness: Fact = !agent.readiness
    ? { label: "本机运行环境", value: "未检测" }
    : agent.readiness.ok
      ? { label: "本机运行环境", value: "就绪" }
      : { label: "本机运行环境", value: agent.readiness.reason || "未就绪", tone: "warn" };
  const phone: Fact[] = pairing
    ? [
        { label: "设备名", value: pairing.label || "未命名" },
        { label: "设备标识", value: pairing.phoneDeviceId, mono: true },
        {
          label: "最近连接",
          value: pairing.lastSeenAt ? dateTime(pairing.lastSeenAt) : "尚未连接",
        },
      ]
    : [{ label: "绑定状态", value: "尚未绑定手机", tone: "warn" }];
  let direct: Fact[];
  if (!link) direct = [{ label: "直连服务", value: "暂时读不到本机直连状态", tone: "warn" }];
  else if (!link.running || !link.profile)
    direct = [{ label: "直连服务", value: "未启动", tone: "warn" }];
  else {
    const profile = link.profile;
    const stale = link.grantsStaleInMs ?? 0;
    const grants: Fact = !link.grantsUsable
      ? {
          label: "授权名单",
          value: `${link.authorizedCount} 台 · 已失效，手机会被拒绝`,
          tone: "bad",
        }
      : link.authorizedCount === 0
        ? { label: "授权名单", value: "0 台 · 尚未同步到任何手机", tone: "warn" }
        : {
            label: "授权名单",
            value: `${link.authorizedCount} 台 · 可用${stale > 0 ? ` · ${(stale / 3_600_000).toFixed(1)} 小时后失效` : ""}`,
          };
    direct = [
      { label: "本机标识", value: link.endpointId || "未知", mono: true },
      grants,
      {
        label: "UDP",
        value: `IPv4 ${profile.udp_v4 ? "通" : "不通"} · IPv6 ${profile.udp_v6 ? "通" : "不通"}`,
      },
      {
        label: "NAT 类型",
        value:
          profile.mapping_varies === true
            ? "对称型（难以建立直连）"
            : profile.mapping_varies === false
              ? "非对称型（可建立直连）"
              : "未探测到",
      },
      { label: "公网 IPv6", value: profile.has_global_v6 ? "有" : "无" },
      {
        label: "公共中继",
        value: `${relayHost(profile.preferred_relay)}${typeof profile.relay_latency_ms === "number" ? ` · ${profile.relay_latency_ms}ms` : ""}`,
      },
    ];
  }
  return [
    {
      title: "运行状态",
      facts: [
        { label: "Tessary", value: agent.statusText },
        service,
        readiness,
        { label: "执行中任务", value: String(agent.activeRunners) },
      ],
    },
    { title: "绑定的手机", facts: phone },
    { title: "本机直连", facts: direct },
  ];
}

const cleanDetail = (detail: string | null) => {
  const text = (detail ?? "")
    .replace(/[\t\r\n]+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  if (!text) return null;
  return text.length > 320 ? `${text.slice(0, 320)}…` : text;
};

export function displayRows(events: LogEntry[]): DisplayRow[] {
  const rows: DisplayRow[] = [];
  const seen = new Set<string>();
  let day = "";
  for (const entry of events) {
    const date = formatDate(entry.ts);
    if (date !== day) {
      day = date;
      // A day comes round again only when the clock was put back over midnight.
      rows.push({ key: seen.has(date) ? `day:${date}:${entry.id}` : `day:${date}`, day: date });
      seen.add(date);
    }
    rows.push({
      key: `e:${entry.id}`,
      time: formatClock(entry.ts),
      kind: entry.kind,
      text: entry.text,
      detail: cleanDetail(entry.detail),
    });
  }
  return rows;
}

const counts = (map: Record<string, number> | undefined) => {
  const listed = Object.entries(map ?? {}).filter(([, count]) => count > 0);
  return listed.length > 0 ? listed.map(([name, count]) => `${name}=${count}`).join(" ") : "无";
};

export function buildReport(input: ReportInput): Report {
  const top = headline(input);
  const peers = peerRows(input);
  const facts = sections(input);
  const events = displayRows(input.events);
  const lines = [
    "Tessary 连接日志",
    "=".repeat(46),
    `生成时间: ${dateTime(input.now)}`,
    `应用版本: ${input.appVersion}`,
    `当前状态: ${top.text}`,
    "",
  ];
  for (const section of facts) {
    lines.push(`[${section.title}]`, ...section.facts.map((f) => `${f.label}: ${f.value}`), "");
  }
  lines.push(`[当前连接 ${peers.length}]`);
  if (peers.length === 0) lines.push("此刻没有手机连着这台电脑");
  peers.forEach((peer, index) => {
    lines.push(
      `${index + 1}) ${peer.label}（${peer.shortPeer}）`,
      `   路径: ${peer.pathText} · 延迟 ${peer.rttText} · ${peer.connectedText}`,
      `   手机端: ${peer.clientText}`,
      `   流量: ${peer.trafficText}`,
    );
  });
  lines.push("", "[本机数据]");
  const store = input.store;
  if (!store) lines.push("未读到", "");
  else {
    lines.push(
      `库版本: ${store.schemaVersion} · 完整性: ${store.integrity}`,
      `占用: 主库 ${formatSize(store.databaseBytes)} · WAL ${formatSize(store.walBytes)}`,
      `会话数: ${store.threadCount} · 待确认: ${store.pendingApprovals} · 被挡住的队列: ${store.blockedQueues}`,
      `任务状态: ${counts(store.operationStates)}`,
      `会话归属: ${counts(store.ownershipStates)}`,
      `推送状态: ${counts(store.notificationStates)}`,
      "",
    );
  }
  lines.push(`[连接日志 ${input.events.length} 条]`);
  if (events.length === 0) lines.push("暂无记录");
  for (const row of events) {
    if ("day" in row) lines.push(`—— ${row.day} ——`);
    else {
      lines.push(`${row.time} [${KIND_LABEL[row.kind]}] ${row.text}`);
      if (row.detail) lines.push(`${" ".repeat(13)}↳ ${row.detail}`);
    }
  }
  if (input.link?.addr !== undefined && input.link.addr !== null) {
    let addr: string;
    try {
      addr = JSON.stringify(input.link.addr);
    } catch {
      addr = "（无法序列化）";
    }
    lines.push("", "[本机拨号地址]", addr);
  }
  return { headline: top, peers, sections: facts, events, text: lines.join("\n") };
}
