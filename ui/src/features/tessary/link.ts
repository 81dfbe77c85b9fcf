// The peer link to the phone: started and stopped with the standby, told where this desktop can
// be dialled, kept in step with the service's list of paired phones, and turned into log entries.

import { listen } from "@/frame/bridge";
import { notificationsApi } from "@/features/notifications/commands";
import { phoneConnected } from "@/features/notifications/localNotifications";
import { tessaryApi, remoteApi } from "./commands";
import { standbyFailureText } from "./failures";
import type { LogKind } from "./log";

export const GRANTS_SYNC_MS = 30 * 60_000;
export const RESYNC_AFTER_REFUSAL_MS = 60_000;

type Note = (kind: LogKind, text: string, detail?: string | null) => void;

const suffix = (peer: unknown) => (typeof peer === "string" ? `（${peer.slice(0, 8)}…）` : "");
export const pathText = (path: unknown) =>
  path === "direct" ? "直连" : path === "relay" ? "经公共中继" : "尚未确定";

export interface LinkEvent {
  peer?: string;
  stage?: string;
  path?: string;
  connectMs?: number | null;
  upgradedToDirectMs?: number | null;
  rttMs?: number | null;
  failure?: string | null;
  report?: object | null;
}

/** The log entry of a "p2p://link" event, or null for one that is not logged. */
export function linkEntry(
  event: LinkEvent,
): { kind: LogKind; text: string; detail: string } | null {
  const s = suffix(event.peer);
  const delay =
    typeof event.rttMs === "number" && event.rttMs >= 0 ? ` · 延迟 ${event.rttMs}ms` : "";
  const detail = [
    `stage=${event.stage ?? "unknown"}`,
    `path=${event.path ?? "unknown"}`,
    event.connectMs != null && `connect=${event.connectMs}ms`,
    event.upgradedToDirectMs != null && `upgraded=${event.upgradedToDirectMs}ms`,
    event.rttMs != null && `rtt=${event.rttMs}ms`,
    event.failure != null && `failure=${event.failure}`,
    event.peer != null && `peer=${event.peer}`,
  ]
    .filter(Boolean)
    .join(" ");
  switch (event.stage) {
    case "established":
      return {
        kind: "connect",
        text: `连接方式${s}：${pathText(event.path)}${delay}${event.path === "relay" ? "，正在尝试建立直连" : ""}`,
        detail,
      };
    case "upgraded": {
      const ms = event.upgradedToDirectMs;
      const took =
        typeof ms === "number"
          ? `，用时 ${Math.max(0.1, Math.round(ms / 100) / 10).toFixed(1)} 秒`
          : "";
      return { kind: "connect", text: `已建立直连${s}${took}${delay}`, detail };
    }
    case "settled":
      return {
        kind: "info",
        text: `本次未能建立直连${s}，将继续${pathText(event.path)}传输${delay}`,
        detail,
      };
    case "failed":
      return null;
    default:
      return { kind: "info", text: `连接状态${s}：${event.stage ?? "未知"}`, detail };
  }
}

/** The log entry of a "p2p://session" event, or null. */
export function sessionEntry(event: {
  peer?: string;
  kind?: string;
  detail?: string | null;
}): { kind: LogKind; text: string; detail: string } | null {
  const s = suffix(event.peer);
  const detail = `event=${event.kind ?? "unknown"}${event.detail ? ` cause=${event.detail}` : ""}`;
  switch (event.kind) {
    case "handshake":
    case "unknown_msg":
      return null;
    case "closed":
      return { kind: "disconnect", text: `手机已断开连接${s}`, detail };
    case "read_error":
    case "write_error":
      return { kind: "disconnect", text: `与手机的连接已中断${s}，手机会自动重连`, detail };
    case "handshake_failed":
      return { kind: "error", text: `与手机握手失败${s}，请确认两端都是最新版本`, detail };
    case "malformed":
      return { kind: "error", text: `与手机的通信数据异常${s}，请确认两端都是最新版本`, detail };
    default:
      return {
        kind: "error",
        text: `与手机的连接出现异常${s}：${event.kind ?? "未知事件"}`,
        detail,
      };
  }
}

export class PeerLink {
  private timer: ReturnType<typeof setInterval> | null = null;
  private lastResync = -Infinity;
  connected = 0;
  private readonly connectedListeners = new Set<(count: number) => void>();

  constructor(
    private readonly note: Note,
    private readonly now: () => number = Date.now,
  ) {}

  async start(): Promise<{ ok: true; endpointId: string } | { ok: false; error: string }> {
    try {
      const { addr, endpointId } = await tessaryApi.linkStart();
      await remoteApi.desktopAddr(addr);
      await this.syncGrants();
      this.timer ??= setInterval(() => void this.syncGrants(), GRANTS_SYNC_MS);
      return { ok: true, endpointId };
    } catch (error) {
      return { ok: false, error: standbyFailureText(error) };
    }
  }

  async stop(): Promise<void> {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    await tessaryApi.linkStop().catch(() => undefined);
  }

  async syncGrants(): Promise<{ ok: true; count: number } | { ok: false; error: string }> {
    try {
      const phones = await remoteApi.authorizedPhones();
      return { ok: true, count: await tessaryApi.syncGrants(phones) };
    } catch (error) {
      const cause = standbyFailureText(error);
      const cleared = await tessaryApi.enforceGrantFreshness().catch(() => false);
      this.note(
        cleared ? "error" : "info",
        cleared
          ? "授权名单已超过有效期且无法更新，当前拒绝所有手机连接。请检查网络后重试。"
          : "授权名单更新失败，将继续使用上一次的名单并稍后重试。",
        `event=grants_sync_failed cleared=${cleared} cause=${cause}`,
      );
      return { ok: false, error: cause };
    }
  }

  onConnected(listener: (count: number) => void): () => void {
    this.connectedListeners.add(listener);
    listener(this.connected);
    return () => void this.connectedListeners.delete(listener);
  }

  setConnected(count: unknown): void {
    const next = typeof count === "number" && Number.isInteger(count) && count >= 0 ? count : 0;
    if (next === this.connected) return;
    this.connected = next;
    for (const listener of [...this.connectedListeners]) listener(next);
  }

  /** Once, when the UI loads. */
  listen(): void {
    void listen<{ count: unknown }>("p2p://connections", ({ count }) => this.setConnected(count));
    void listen<{ accepted: boolean; peer?: string; reason?: string }>("p2p://peer", (event) =>
      this.peer(event),
    );
    void listen<LinkEvent>("p2p://link", (event) => {
      const entry = linkEntry(event);
      if (entry) this.note(entry.kind, entry.text, entry.detail);
      if (event.report) {
        remoteApi
          .telemetry(event.report)
          .catch(() => console.warn("[tessary] p2p telemetry not delivered"));
      }
    });
    void listen<{ peer?: string; kind?: string; detail?: string | null }>(
      "p2p://session",
      (event) => {
        const entry = sessionEntry(event);
        if (!entry) return;
        (entry.kind === "error" ? console.error : console.info)("[tessary] p2p session", event);
        this.note(entry.kind, entry.text, entry.detail);
      },
    );
  }

  peer({ accepted, peer, reason }: { accepted: boolean; peer?: string; reason?: string }): void {
    const s = suffix(peer);
    if (accepted) {
      this.note("connect", `手机已连接到这台电脑${s}`, `event=accepted peer=${peer ?? "unknown"}`);
      if (peer) void notificationsApi.notifyLocal(phoneConnected(peer));
      return;
    }
    const detail = `event=rejected reason=${reason ?? "unknown"} peer=${peer ?? "unknown"}`;
    if (reason === "no_grants" || reason === "not_authorized") {
      this.note(
        "deny",
        reason === "no_grants" ? `已拒绝连接${s}：授权名单尚未同步。` : `已拒绝未授权手机${s}。`,
        detail,
      );
      // A last re-sync that lies ahead of the clock (the clock was put back) holds nothing off.
      const since = this.now() - this.lastResync;
      if (since >= 0 && since < RESYNC_AFTER_REFUSAL_MS) return;
      this.lastResync = this.now();
      void this.syncGrants().then((result) => {
        if (result.ok && result.count > 0) {
          this.note("info", `已重新同步授权名单（${result.count} 台），请让手机再次连接。`);
        }
      });
      return;
    }
    console.error("[tessary] p2p handshake failed", reason);
    this.note("error", "设备连接失败，请检查网络后重试。", detail);
  }
}
