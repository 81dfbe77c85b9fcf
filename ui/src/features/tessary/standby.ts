// The Tessary standby: while it runs, the paired phone's turns run on this computer. One object
// for the whole window starts and stops it, remembers per user that it was on, keeps the
// computer awake, and counts running tasks and connected phones.

import { listen } from "@/frame/bridge";
import {
  getDeviceId,
  onWorkspaceSelected,
  selectedWorkspaceId,
  sessionToken,
  sessionUserId,
  userSetting,
} from "@/frame/session";
import { codexRestarted, phoneTurn } from "@/features/notifications/localNotifications";
import { notificationsApi } from "@/features/notifications/commands";
import { setStandbyHold } from "@/features/settings/power";
import { isServiceEnabled } from "@/features/service/enabledFlag";
import { type AllowedProject, type LinkStatus, type RunnerSnapshot, tessaryApi } from "./commands";
import type { StoreDiagnostics } from "./diagnostics";
import { StandbyRefusal, standbyFailureText } from "./failures";
import { ConnectionLog, type LogEntry, type LogKind } from "./log";
import { PeerLink } from "./link";
import * as projects from "./projects";

export type StandbyStatus = "stopped" | "starting" | "running" | "error";

export interface Readiness {
  ok: boolean;
  failureKind?: "not_installed" | "relay_not_applied" | "not_working";
  reason?: string;
  codexInstalled: boolean;
  relayReady: boolean;
  codexPath?: string;
  remedy?: "install_official_app" | "open_official_app";
}

export const TEXTS = {
  serviceOff: "需要先开启服务，这台电脑才能接收手机任务。",
  noExecutable: "未检测到可用的任务程序。Tessary 需要本机装有 ChatGPT 或 Codex CLI。",
  appNotReady:
    "已检测到 ChatGPT，但本机任务程序尚未准备就绪。请先打开一次 ChatGPT 并等待初始化完成。",
  relayNotWritten: "本机配置未生效，请重新开启一次服务。",
  checkFailed: "无法检测本机任务程序，请稍后重试。",
  signIn: "请先登录",
};

const enabledSetting = userSetting("remoteControl.enabled");
const autoStartSetting = userSetting("remoteControl.autoStart");

/** The service switch of the sidebar: on unless the user switched it off. */
export const serviceSwitchedOn = () => isServiceEnabled();

export class StandbyController {
  status: StandbyStatus = "stopped";
  lastError: string | null = null;
  activeRunners = 0;
  readonly log = new ConnectionLog();
  readonly link = new PeerLink((kind, text, detail) => this.note(kind, text, detail));
  private generation = 0;
  private stopping: Promise<void> | null = null;
  private readonly statusListeners = new Set<(status: StandbyStatus) => void>();
  private readonly runnerListeners = new Set<(count: number) => void>();
  private listening = false;
  private codexPath: string | null = null;
  /** The user whose settings the running standby keeps, also once their session has ended. */
  private scopeUser: string | null = null;

  /** Once, when the main window loads. */
  listen(): void {
    if (this.listening) return;
    this.listening = true;
    this.link.listen();
    listen<{ kind: LogKind; text: string; detail?: string | null }>("tessary://log", (entry) =>
      this.note(entry.kind, entry.text, entry.detail ?? null),
    );
    listen<{ kind: string; detail: Record<string, unknown> }>(
      "tessary://notice",
      ({ kind, detail }) => {
        if (kind === "phone_turn") {
          void notificationsApi.notifyLocal(
            phoneTurn(
              String(detail.operationId),
              String(detail.projectName),
              String(detail.prompt),
            ),
          );
        } else if (kind === "codex_restarted") {
          void notificationsApi.notifyLocal(codexRestarted(detail.reconnected === true));
        }
      },
    );
    listen<RunnerSnapshot>("tessary://runners", (snapshot) => this.runners(snapshot.activeRunners));
    // The host serves the list it was last given: a change while the standby starts counts too.
    projects.onProjectsChanged((list) => {
      if (this.status !== "running" && this.status !== "starting") return;
      void tessaryApi.hostProjects(list).catch(() => undefined);
      void this.refreshCapabilities();
    });
    // Phone turns are billed to the workspace the user works in, as every service request is.
    onWorkspaceSelected((id) => {
      if (this.status === "running") void tessaryApi.hostBillingScope(id).catch(() => undefined);
    });
  }

  note(kind: LogKind, text: string, detail: string | null = null): void {
    this.log.note(kind, text, detail);
  }

  onStatus(listener: (status: StandbyStatus) => void): () => void {
    this.statusListeners.add(listener);
    return () => void this.statusListeners.delete(listener);
  }
  onLog(listener: (entries: LogEntry[]) => void): () => void {
    return this.log.subscribe(listener);
  }
  onActiveRunners(listener: (count: number) => void): () => void {
    this.runnerListeners.add(listener);
    listener(this.activeRunners);
    return () => void this.runnerListeners.delete(listener);
  }
  onConnectedPhones(listener: (count: number) => void): () => void {
    const off = this.link.onConnected(listener);
    if (this.status === "running") {
      void tessaryApi
        .linkStatus()
        .then((status) => this.link.setConnected(status.connectedCount))
        .catch(() => undefined);
    }
    return off;
  }

  /** The stored flag: true after a successful start, false after a stop. */
  async enabled(): Promise<boolean> {
    try {
      const user = sessionUserId() ?? this.scopeUser;
      const flag = await enabledSetting.read(user);
      if (typeof flag === "boolean") return flag;
      return (await autoStartSetting.read(user)) === true;
    } catch {
      return false;
    }
  }

  async checkReadiness(): Promise<Readiness> {
    const candidates = await tessaryApi
      .spawnCandidates()
      .catch(() => ({ paths: [], officialAppInstalled: false, remedy: null }));
    const base = { codexInstalled: candidates.paths.length > 0, relayReady: false };
    if (candidates.paths.length === 0) {
      return {
        ...base,
        ok: false,
        failureKind: "not_installed",
        reason: candidates.officialAppInstalled ? TEXTS.appNotReady : TEXTS.noExecutable,
        ...(candidates.remedy && { remedy: candidates.remedy }),
      };
    }
    const codexPath = candidates.paths[0];
    if (!serviceSwitchedOn()) {
      return {
        ...base,
        ok: false,
        failureKind: "relay_not_applied",
        reason: TEXTS.serviceOff,
        codexPath,
      };
    }
    try {
      const tools = await tessaryApi.devToolsStatus();
      if (tools.codex?.applied === false) {
        return {
          ...base,
          ok: false,
          failureKind: "relay_not_applied",
          reason: TEXTS.relayNotWritten,
          codexPath,
        };
      }
    } catch {
      return {
        ...base,
        ok: false,
        failureKind: "not_working",
        reason: TEXTS.checkFailed,
        codexPath,
      };
    }
    return { ...base, ok: true, relayReady: true, codexPath };
  }

  async start(): Promise<void> {
    if (this.status === "running" || this.status === "starting") return;
    if (!serviceSwitchedOn()) throw new StandbyRefusal(TEXTS.serviceOff);
    const mine = ++this.generation;
    const current = () => mine === this.generation;
    this.link.setConnected(0);
    this.setStatus("starting");
    this.log.clear();
    this.note("info", "Tessary 正在进入待命状态。");

    const readiness = await this.checkReadiness();
    if (!current()) return;
    if (!readiness.ok) {
      this.setStatus("stopped");
      throw new StandbyRefusal(readiness.reason);
    }
    if (!sessionToken() || !sessionUserId()) {
      this.setStatus("stopped");
      throw new StandbyRefusal(TEXTS.signIn);
    }
    this.scopeUser = sessionUserId();
    let hostStarted = false;
    try {
      const linked = await this.link.start();
      if (!linked.ok) throw new StandbyRefusal(linked.error);
      if (!current()) return await this.undoAfterStop(false);
      this.codexPath = readiness.codexPath ?? null;
      const billingScopeId = selectedWorkspaceId();
      await tessaryApi.hostStart({
        desktopDeviceId: await getDeviceId(),
        projects: await projects.listAllowedProjects(),
        codexPath: this.codexPath,
        billingScopeId,
      });
      hostStarted = true;
      if (!current()) return await this.undoAfterStop(true);
      // A folder withdrawn while the host started is out of reach before the phone is served.
      await tessaryApi.hostProjects(await projects.listAllowedProjects());
      // A stop that has come meanwhile has released the hold and cleared the flag already.
      if (!current()) return await this.undoAfterStop(true);
      await setStandbyHold(true);
      if (!current()) return await this.undoAfterStop(true);
      await enabledSetting.write(true, this.scopeUser);
      if (!current()) return await this.undoAfterStop(true);
      this.note("info", "待命已开启。电脑不会自动睡眠，锁屏或关闭显示器不影响任务执行。");
      this.setStatus("running");
      // A workspace selected while the host was starting still counts.
      if (selectedWorkspaceId() !== billingScopeId) {
        void tessaryApi.hostBillingScope(selectedWorkspaceId()).catch(() => undefined);
      }
      void this.refreshCapabilities();
    } catch (error) {
      if (hostStarted) await tessaryApi.hostStop().catch(() => undefined);
      await this.link.stop();
      await setStandbyHold(false).catch(() => undefined);
      if (current()) {
        this.lastError = standbyFailureText(error);
        this.setStatus("error");
      }
      throw error;
    }
  }

  /** A stop that is under way is joined, not repeated. Never fails. */
  stop(): Promise<void> {
    this.stopping ??= this.stopOnce().finally(() => {
      this.stopping = null;
    });
    return this.stopping;
  }

  private async stopOnce(): Promise<void> {
    this.generation += 1;
    // The host ends every run and revokes its credential before the runners go.
    await tessaryApi.hostStop().catch(() => undefined);
    await setStandbyHold(false).catch(() => undefined);
    await tessaryApi.stopAllRunners().catch(() => undefined);
    await this.link.stop();
    // A session that has ended stops the standby too: the flag is still that user's.
    await enabledSetting.write(false, this.scopeUser).catch(() => undefined);
    this.scopeUser = null;
    this.runners(0);
    this.link.setConnected(0);
    this.setStatus("stopped");
  }

  /**
   * A stop came while this start awaited the link or the host, and may have found them not yet
   * running: what the start made is taken down again, unless a newer start has them by now.
   */
  private async undoAfterStop(hostStarted: boolean): Promise<void> {
    await this.stopping;
    if (this.status !== "stopped") return;
    if (hostStarted) await tessaryApi.hostStop().catch(() => undefined);
    await this.link.stop();
  }

  /** When the relay service becomes active: a standby that was on comes back. */
  async restore(isCurrent: () => boolean): Promise<void> {
    const mine = this.generation;
    const user = sessionUserId();
    const on = await this.enabled();
    if (!isCurrent() || mine !== this.generation || !user || sessionUserId() !== user) return;
    if (!on || !serviceSwitchedOn()) return;
    try {
      await this.start();
    } catch (error) {
      if (!isCurrent() || sessionUserId() !== user) return;
      console.error("[tessary] 恢复待命失败", error);
      this.note(
        "error",
        "暂时无法恢复接收手机任务，请在 Tessary 页面重试。",
        standbyFailureText(error),
      );
    }
  }

  /** The link's status and the store's health, each null when it cannot be read. */
  async diagnosticsSnapshot(): Promise<{
    link: LinkStatus | null;
    store: StoreDiagnostics | null;
  }> {
    const [link, store] = await Promise.all([
      tessaryApi.linkStatus().catch(() => null),
      tessaryApi
        .storeInitialize()
        .then(() => tessaryApi.storeDiagnostics())
        .catch(() => null),
    ]);
    return { link, store: store as StoreDiagnostics | null };
  }

  /** The presence payload that the heartbeat carries. */
  async presence(): Promise<{
    remoteControlEnabled: boolean;
    tessaryRunning: boolean;
    capabilities: unknown;
  }> {
    const remoteControlEnabled = await this.enabled();
    const tessaryRunning = this.status === "running";
    if (!tessaryRunning) return { remoteControlEnabled, tessaryRunning, capabilities: null };
    const [readiness, allowed] = await Promise.all([
      this.checkReadiness(),
      projects.listAllowedProjects(),
    ]);
    return {
      remoteControlEnabled,
      tessaryRunning,
      capabilities: {
        agents: {
          codex: {
            installed: readiness.codexInstalled,
            relayReady: readiness.relayReady,
            bridgeReady: readiness.ok,
            ...(!readiness.ok && { unavailableReason: readiness.reason }),
            ...(readiness.codexPath && { path: readiness.codexPath }),
            ...(readiness.remedy && { remedy: readiness.remedy }),
          },
          claudeCode: { installed: false, relayReady: false, bridgeReady: false },
        },
        projects: allowed.map(({ id, name }: AllowedProject) => ({ id, name })),
      },
    };
  }

  async refreshCapabilities(): Promise<void> {
    if (this.status !== "running") return;
    try {
      await tessaryApi.presenceUpdate(await this.presence(), true);
    } catch {
      // The next heartbeat carries it.
    }
  }

  private runners(count: number) {
    if (count === this.activeRunners) return;
    const grew = count > this.activeRunners;
    this.activeRunners = count;
    if (grew) this.note("task", `本机任务已开始执行，当前并行 ${count} 项。`);
    else if (count === 0) this.note("done", "当前任务已全部执行结束。");
    else this.note("done", `一项任务已结束，当前仍有 ${count} 项正在执行。`);
    for (const listener of [...this.runnerListeners]) listener(count);
  }

  private setStatus(status: StandbyStatus) {
    this.status = status;
    if (status !== "error") this.lastError = null;
    for (const listener of [...this.statusListeners]) listener(status);
  }
}

export const standby = new StandbyController();
export { projects };
