import { FolderPlus, RefreshCw, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import {
  Button,
  Card,
  ConfirmDialog,
  FeatureHeader,
  FeaturePage,
  ModalDialog,
  Notice,
  QrCode,
  Spinner,
  Switch,
} from "@/controls";
import { dialogs, listen, product } from "@/frame/bridge";
import { copyText } from "@/frame/clipboard";
import { formatDateTime } from "@/frame/dates";
import { errorText, reportFailure } from "@/frame/service";
import { machineLabel } from "@/frame/session";
import { CodexAppApi } from "@/features/codex/commands";
import { InstallLog } from "@/features/devtools/InstallLog";
import { useInstallingTool } from "@/features/devtools/installer";
import { useDevToolInstaller } from "@/features/devtools/useDevToolInstaller";
import { useServiceEnabled } from "@/features/service/enabledFlag";
import {
  type AllowedProject,
  type CodexProject,
  type LinkStatus,
  type Pairing,
  remoteApi,
  tessaryApi,
} from "./commands";
import { buildReport, displayRows, type StoreDiagnostics } from "./diagnostics";
import { pathText } from "./link";
import type { LogEntry, LogKind } from "./log";
import { SCRATCH_ID, SCRATCH_NAME } from "./projects";
import { projects, type Readiness, standby, type StandbyStatus } from "./standby";

const LINK_POLL_MS = 3_000;
const PAIRING_POLL_MS = 2_500;
const CLI_TOOL = "codexCli";

const INSTALL_TEXTS = {
  busy: "已有安装任务进行中，请等它完成后再试。",
  stillBroken: "本机任务程序仍无法启动。",
  broken: "若仍无法使用，请联系客服协助处理。",
  stillMissing: "安装完成后仍未检测到 Codex CLI，请稍后重试。",
  blocked: "Codex CLI 安装未成功，可能是网络受限。请稍后重试；如果一直失败，请联系客服。",
  appInstalling:
    "已打开 ChatGPT 的安装入口。安装完成后请先打开一次 ChatGPT，再回到这里点「重新检测」。",
  appOpened: "已尝试打开 ChatGPT。等它完成初始化后，回到这里点「重新检测」。",
};

/** What an installation that failed tells the user; a pointer to a manual install is of no use. */
function installFailureText(failure: unknown): string {
  const text = reportFailure(failure, { path: "tessary.installCodexCli" });
  return /官网|手动安装|官方指引/.test(text) ? INSTALL_TEXTS.blocked : text;
}

/** A missing or broken Codex, which installing the Codex CLI or the app's remedy mends. */
const installable = (readiness: Readiness | null) =>
  readiness?.failureKind === "not_installed" || readiness?.failureKind === "not_working";

const KIND_COLOUR: Record<LogKind, string> = {
  connect: "bg-emerald-500",
  disconnect: "bg-amber-500",
  task: "bg-sky-500",
  progress: "bg-sky-400",
  done: "bg-emerald-600",
  approve: "bg-violet-500",
  deny: "bg-rose-500",
  error: "bg-rose-600",
  info: "bg-muted-foreground/60",
};

const two = (n: number) => String(n).padStart(2, "0");
const shortPhone = (id: string) => `${id.slice(0, 12)}…`;

export interface TessaryPageProps {
  /** Whether the local relay service is active, and whether it is switching. */
  relayActive?: boolean;
  relaySwitching?: boolean;
  /** Switches the relay service on; false when that failed. */
  switchRelayOn?: () => Promise<boolean>;
}

function useStandby() {
  const [status, setStatus] = useState<StandbyStatus>(standby.status);
  const [runners, setRunners] = useState(standby.activeRunners);
  const [log, setLog] = useState<LogEntry[]>([]);
  useEffect(() => {
    const offs = [
      standby.onStatus(setStatus),
      standby.onActiveRunners(setRunners),
      standby.onLog(setLog),
    ];
    return () => offs.forEach((off) => off());
  }, []);
  return { status, runners, log };
}

export function TessaryPage({
  relayActive = true,
  relaySwitching = false,
  switchRelayOn,
}: TessaryPageProps) {
  const { status, runners, log } = useStandby();
  const serviceOn = useServiceEnabled();
  const [readiness, setReadiness] = useState<Readiness | null>(null);
  const [checking, setChecking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [banner, setBanner] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<"on" | "off" | null>(null);
  const [serviceDialog, setServiceDialog] = useState(false);
  const [switchingRelayOn, setSwitchingRelayOn] = useState(false);
  const [pairings, setPairings] = useState<Pairing[]>([]);
  const [binding, setBinding] = useState(false);
  const [unbinding, setUnbinding] = useState<Pairing | null>(null);
  const [link, setLink] = useState<LinkStatus | null>(null);
  const installer = useDevToolInstaller();
  const installingCli = installer.installing === CLI_TOOL;
  const [installError, setInstallError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [installDialog, setInstallDialog] = useState(false);

  const serviceReady = serviceOn && relayActive;
  const environmentReady = serviceReady && (readiness?.ok ?? true);
  const switchOn = environmentReady && (status === "running" || status === "starting");
  const statusText = !serviceReady
    ? relaySwitching
      ? "正在开启服务"
      : "等待开启服务"
    : checking
      ? "检测环境中"
      : !environmentReady
        ? "环境未就绪"
        : {
            starting: "启动中",
            running: runners > 0 ? "正在执行任务" : "待命中",
            error: "需要重试",
            stopped: "已停止",
          }[status];

  const check = useCallback(async () => {
    setChecking(true);
    try {
      const next = await standby.checkReadiness();
      setReadiness(next);
      if (next.ok) setNote(null);
      return next;
    } finally {
      setChecking(false);
    }
  }, []);
  const loadPairings = useCallback(async () => {
    try {
      setPairings(await remoteApi.pairings());
    } catch (error) {
      setBanner(errorText(error));
    }
  }, []);

  useEffect(() => void check(), [check, serviceOn, relayActive]);
  useEffect(() => void loadPairings(), [loadPairings, status]);
  useEffect(() => {
    if (status !== "running") {
      void tessaryApi.linkStatus().then(setLink, () => setLink(null));
      return;
    }
    const read = () => void tessaryApi.linkStatus().then(setLink, () => undefined);
    read();
    const timer = setInterval(read, LINK_POLL_MS);
    // A phone that connects, leaves or changes its path shows at once, not at the next poll.
    const unlisten = ["p2p://session", "p2p://link"].map((event) => listen(event, read));
    return () => {
      clearInterval(timer);
      for (const stop of unlisten) stop();
    };
  }, [status]);
  const newest = log.at(-1);
  useEffect(() => {
    if (newest && (newest.kind === "approve" || newest.kind === "connect")) void loadPairings();
  }, [newest, loadPairings]);
  useEffect(() => {
    if (!serviceOn) {
      setBanner(null);
      setInstallError(null);
      setServiceDialog(false);
    }
  }, [serviceOn]);

  /** Runs a switch of the standby; a failure goes to the banner and the readiness is checked again. */
  async function switching(work: () => Promise<unknown>) {
    setBusy(true);
    try {
      await work();
    } catch (error) {
      setBanner(errorText(error));
      void check();
    } finally {
      setBusy(false);
    }
  }

  function confirmed(on: boolean) {
    setConfirm(null);
    if (!on) return void switching(() => standby.stop());
    if (!serviceReady) return setServiceDialog(true);
    if (installable(readiness)) return setInstallDialog(true);
    if (readiness && !readiness.ok) return setBanner(readiness.reason ?? null);
    void switching(() => standby.start());
  }

  /** Installs the Codex CLI, checks again that Codex works, and starts the standby when asked. */
  async function installCli(thenStart: boolean) {
    if (useInstallingTool.getState() !== null) return setInstallError(INSTALL_TEXTS.busy);
    setBanner(null);
    setInstallError(null);
    setNote(null);
    let failure: unknown;
    const installed = await installer.installTool(CLI_TOOL, (thrown) => (failure = thrown));
    if (!installed) {
      setInstallError(installFailureText(failure));
      void check();
      return;
    }
    const next = await check();
    if (!next.ok) {
      return setInstallError(
        next.failureKind === "not_working"
          ? (next.reason ?? INSTALL_TEXTS.stillBroken) + INSTALL_TEXTS.broken
          : (next.reason ?? INSTALL_TEXTS.stillMissing),
      );
    }
    setInstallDialog(false);
    if (thenStart) void switching(() => standby.start());
  }

  async function runRemedy(remedy: NonNullable<Readiness["remedy"]>) {
    setInstallError(null);
    setNote(null);
    try {
      if (remedy === "install_official_app") {
        await CodexAppApi.install();
        setNote(INSTALL_TEXTS.appInstalling);
      } else {
        await CodexAppApi.open();
        setNote(INSTALL_TEXTS.appOpened);
      }
    } catch (error) {
      setInstallError(reportFailure(error, { path: `tessary.${remedy}` }));
    }
  }

  /** The dialog stays, and cannot be dismissed, until the relay service has answered. */
  async function switchServiceOn() {
    if (!switchRelayOn) {
      setBanner("需要先开启服务，这台电脑才能接收手机任务。");
      return setServiceDialog(false);
    }
    setSwitchingRelayOn(true);
    const on = await switchRelayOn().catch(() => false);
    setSwitchingRelayOn(false);
    setServiceDialog(false);
    if (!on) return setBanner("服务开启失败，请根据左侧提示处理后再试。");
    void switching(() => standby.start());
  }

  const paired = pairings[0];
  return (
    <FeaturePage>
      <FeatureHeader
        title="Tessary"
        description="在手机上继续电脑里的任务。"
        actions={
          <label className="flex items-center gap-3 text-sm">
            <span className="text-muted-foreground">{statusText}</span>
            <Switch
              aria-label="接收手机任务"
              checked={switchOn}
              disabled={
                busy ||
                status === "starting" ||
                relaySwitching ||
                switchingRelayOn ||
                checking ||
                installingCli
              }
              onChange={(on) => setConfirm(on ? "on" : "off")}
            />
          </label>
        }
      />
      {banner && <Notice tone="error">{banner}</Notice>}
      <ReadinessBanner
        readiness={readiness}
        environmentReady={environmentReady}
        checking={checking}
        installer={installer}
        installError={installError}
        note={note}
        onCheck={() => void check()}
        onInstall={() => void installCli(false)}
        onRemedy={(remedy) => void runRemedy(remedy)}
      />
      {!installDialog && installer.logTool === CLI_TOOL && <InstallLog installer={installer} />}

      <Card
        title="绑定的手机"
        actions={
          paired ? (
            <Button size="small" variant="outline" onClick={() => setUnbinding(paired)}>
              解除绑定
            </Button>
          ) : (
            <Button
              size="small"
              onClick={() => {
                setBanner(null);
                setBinding(true);
              }}
            >
              绑定手机
            </Button>
          )
        }
      >
        {paired ? (
          <div className="space-y-1 text-sm">
            <div className="font-medium">{paired.label || shortPhone(paired.phoneDeviceId)}</div>
            <div className="text-muted-foreground">
              {shortPhone(paired.phoneDeviceId)} ·{" "}
              {paired.lastSeenAt ? `最近 ${formatDateTime(paired.lastSeenAt)}` : "尚未连接"}
            </div>
            <PhoneLink link={link} />
            <p className="pt-2 text-xs text-muted-foreground">
              一台电脑只能绑定一部手机。要换一部，请先解除绑定，再用新手机扫码；
              一部手机可以绑定多台电脑，其余电脑各自出示二维码扫一次即可。
            </p>
          </div>
        ) : (
          <div className="text-sm">
            <div className="font-medium">尚未绑定手机</div>
            <div className="text-muted-foreground">绑定一部手机后，就能用它控制这台电脑</div>
          </div>
        )}
      </Card>

      {status === "running" && (
        <Notice tone="success">已进入待命状态。电脑不会自动休眠，屏幕可正常关闭或锁定。</Notice>
      )}
      <div className="grid grid-cols-2 gap-3">
        <Card title="接收状态">
          <div className="text-lg font-semibold">{statusText}</div>
        </Card>
        <Card title="当前任务">
          <div className="text-lg font-semibold">
            {runners > 0 ? `${runners} 个执行中` : "暂无任务"}
          </div>
        </Card>
      </div>

      <ProjectsCard onError={setBanner} />
      <DiagnosticsCard
        input={{
          statusText,
          serviceEnabled: serviceOn,
          relayActive,
          readiness,
          activeRunners: runners,
          pairing: paired ?? null,
          link,
          log,
        }}
      />
      <LogCard log={log} />

      {confirm === "on" && (
        <ConfirmDialog
          ariaLabel="确认开启手机任务执行器"
          title="开启手机任务执行器？"
          description="开启后，已授权的手机可以向这台电脑派发任务；任务会在本机调用任务程序，并可能读取或修改您勾选的项目文件。请只在信任当前账号、手机和项目范围时开启。电脑不会自动休眠，但屏幕可正常关闭或锁定。"
          cancelLabel="取消"
          confirmLabel="确认开启"
          onClose={() => setConfirm(null)}
          onConfirm={() => confirmed(true)}
        />
      )}
      {confirm === "off" && (
        <ConfirmDialog
          ariaLabel="确认关闭手机任务执行器"
          title="关闭手机任务执行器？"
          description={
            runners > 0
              ? `关闭后，手机将不能再向这台电脑派发新任务。当前有 ${runners} 个任务执行中，关闭会取消这些任务。`
              : "关闭后，手机将不能再向这台电脑派发新任务。之后需要重新开启，才会继续接收手机任务。"
          }
          cancelLabel="取消"
          confirmLabel="确认关闭"
          destructive
          onClose={() => setConfirm(null)}
          onConfirm={() => confirmed(false)}
        />
      )}
      {serviceDialog && (
        <ConfirmDialog
          ariaLabel="开启服务"
          title="开启服务后才能接收手机任务"
          description="手机发来的任务会交给这台电脑上的任务程序执行。这台电脑的服务尚未开启，所以暂时无法接收任务。"
          cancelLabel="稍后再说"
          confirmLabel="开启并接收任务"
          busy={switchingRelayOn}
          onClose={() => setServiceDialog(false)}
          onConfirm={() => void switchServiceOn()}
        />
      )}
      {installDialog && readiness && (
        <InstallDialog
          readiness={readiness}
          installer={installer}
          installError={installError}
          note={note}
          onClose={() => setInstallDialog(false)}
          onInstall={() => void installCli(true)}
          onRemedy={(remedy) => void runRemedy(remedy)}
        />
      )}
      {binding && (
        <BindDialog
          onClose={() => setBinding(false)}
          onPaired={(pairing) => {
            setBinding(false);
            setPairings([pairing]);
            if (standby.status === "running") void standby.link.syncGrants();
            standby.note(
              "approve",
              `已绑定手机 ${pairing.label || shortPhone(pairing.phoneDeviceId)}`,
            );
          }}
        />
      )}
      {unbinding && (
        <UnbindDialog
          pairing={unbinding}
          onClose={() => setUnbinding(null)}
          onDone={(message) => {
            setUnbinding(null);
            setPairings((list) => list.filter((p) => p.id !== unbinding.id));
            if (message) setBanner(message);
            void standby.link.syncGrants().then(loadPairings);
          }}
          onError={(message) => {
            setUnbinding(null);
            setBanner(message);
          }}
        />
      )}
    </FeaturePage>
  );
}

type Installer = ReturnType<typeof useDevToolInstaller>;

/** The install button's label while the Codex CLI installs, or `idle` before. */
function installLabel(installer: Installer, idle: string): string {
  if (installer.installing !== CLI_TOOL) return idle;
  const percent = installer.percentFor(CLI_TOOL);
  return percent === null ? "安装中…" : `安装中 ${percent}%`;
}

const remedyLabel = (remedy: NonNullable<Readiness["remedy"]>) =>
  remedy === "open_official_app" ? "打开 ChatGPT" : "去安装 ChatGPT";

/** Why the standby cannot run here, or how the Codex CLI's installation goes, and what to do. */
function ReadinessBanner({
  readiness,
  environmentReady,
  checking,
  installer,
  installError,
  note,
  onCheck,
  onInstall,
  onRemedy,
}: {
  readiness: Readiness | null;
  environmentReady: boolean;
  checking: boolean;
  installer: Installer;
  installError: string | null;
  note: string | null;
  onCheck(): void;
  onInstall(): void;
  onRemedy(remedy: NonNullable<Readiness["remedy"]>): void;
}) {
  const installing = installer.installing === CLI_TOOL;
  const done = installer.progress?.tool === CLI_TOOL && installer.progress.stage === "done";
  const text = installing
    ? done
      ? "安装完成"
      : "正在下载并安装 Codex CLI…"
    : (installError ?? note ?? (environmentReady ? null : readiness?.reason));
  if (!text) return null;
  const remedy = readiness?.remedy;
  return (
    <Notice
      tone={installError && !installing ? "error" : "warning"}
      action={
        <div className="flex gap-2">
          {!environmentReady && !installing && (
            <Button
              size="small"
              variant="outline"
              title="重新检测环境"
              disabled={installer.installing !== null || checking}
              onClick={onCheck}
            >
              重新检测
            </Button>
          )}
          {installable(readiness) &&
            (remedy ? (
              <Button size="small" onClick={() => onRemedy(remedy)}>
                {remedyLabel(remedy)}
              </Button>
            ) : (
              <Button size="small" disabled={installer.installing !== null} onClick={onInstall}>
                {installLabel(
                  installer,
                  readiness?.failureKind === "not_working" ? "重新安装 Codex CLI" : "一键安装",
                )}
              </Button>
            ))}
        </div>
      }
    >
      {text}
    </Notice>
  );
}

/** Offered when the standby is switched on without a working Codex: install, then start. */
function InstallDialog({
  readiness,
  installer,
  installError,
  note,
  onClose,
  onInstall,
  onRemedy,
}: {
  readiness: Readiness;
  installer: Installer;
  installError: string | null;
  note: string | null;
  onClose(): void;
  onInstall(): void;
  onRemedy(remedy: NonNullable<Readiness["remedy"]>): void;
}) {
  const { failureKind, remedy, reason, codexPath } = readiness;
  const broken = failureKind === "not_working";
  const [label, title] = broken
    ? ["重新安装 Codex CLI", "检测到的任务程序无法正常启动"]
    : remedy === "open_official_app"
      ? ["打开 ChatGPT", "请先打开一次 ChatGPT"]
      : remedy === "install_official_app"
        ? ["安装 ChatGPT", "需要先安装 ChatGPT"]
        : ["安装 Codex CLI", "需要先安装 Codex CLI"];
  const installing = installer.installing === CLI_TOOL;
  return (
    <ModalDialog
      ariaLabel={label}
      title={title}
      onClose={onClose}
      dismissDisabled={installing}
      actions={
        <>
          <Button variant="outline" disabled={installing} onClick={onClose}>
            稍后再说
          </Button>
          {remedy && !broken ? (
            <Button onClick={() => onRemedy(remedy)}>{remedyLabel(remedy)}</Button>
          ) : (
            <Button disabled={installer.installing !== null} onClick={onInstall}>
              {installLabel(
                installer,
                broken ? "重新安装 Codex CLI 并接收任务" : "一键安装并接收任务",
              )}
            </Button>
          )}
        </>
      }
    >
      <div className="space-y-3 text-sm">
        {broken ? (
          <>
            <p>
              {reason ?? "本机任务程序启动了但没有响应。"}
              点击下方按钮安装 Codex CLI，安装后会自动重新检测。
            </p>
            {codexPath && (
              <p className="break-all text-xs text-muted-foreground">
                检测到的任务程序：<span className="font-mono">{codexPath}</span>
              </p>
            )}
          </>
        ) : (
          <p>
            {reason ??
              "Tessary 需要本机装有 ChatGPT 或 Codex CLI，才能在这台电脑上执行手机发来的任务。"}
          </p>
        )}
        {installError && <Notice tone="error">{installError}</Notice>}
        {note && <Notice tone="neutral">{note}</Notice>}
        {installer.logTool === CLI_TOOL && <InstallLog installer={installer} />}
      </div>
    </ModalDialog>
  );
}

/** A project's name, and its folder beneath. */
function ProjectName({ project }: { project: { name: string; path: string } }) {
  return (
    <div className="min-w-0">
      <div className="truncate">{project.name}</div>
      <div className="truncate font-mono text-xs text-muted-foreground">{project.path}</div>
    </div>
  );
}

/** The phone's live link: how it travels, its delay and its traffic. */
function PhoneLink({ link }: { link: LinkStatus | null }) {
  if (!link?.running) return null;
  if (link.sessions.length === 0) {
    return <div className="text-xs text-muted-foreground">待命中，此刻没有手机连着这台电脑</div>;
  }
  return (
    <ul className="space-y-1 pt-1 text-xs">
      {link.sessions.map((session) => (
        <li key={session.peer} className="flex flex-wrap gap-x-2">
          <span className="font-medium">{session.label || "手机"}</span>
          <span className="text-muted-foreground">{pathText(session.path)}</span>
          <span className="text-muted-foreground">
            {typeof session.rttMs === "number" && session.rttMs >= 0 ? `${session.rttMs}ms` : "—"}
          </span>
        </li>
      ))}
    </ul>
  );
}

function ProjectsCard({ onError }: { onError(message: string): void }) {
  const [allowed, setAllowed] = useState<AllowedProject[]>([]);
  const [codex, setCodex] = useState<CodexProject[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [busyKey, setBusyKey] = useState<string | null>(null);

  const load = useCallback(async () => {
    setListError(null);
    const [list, found] = await Promise.allSettled([
      projects.listAllowedProjects(),
      tessaryApi.codexProjects(),
    ]);
    if (list.status === "fulfilled") setAllowed(list.value);
    else onError(errorText(list.reason));
    if (found.status === "fulfilled") setCodex(found.value);
    else {
      setCodex([]);
      setListError(errorText(found.reason));
    }
  }, [onError]);
  useEffect(() => void load(), [load]);

  async function run(key: string, work: () => Promise<AllowedProject[]>, inline = false) {
    setBusyKey(key);
    try {
      setAllowed(await work());
    } catch (error) {
      if (inline) setListError(errorText(error));
      else onError(errorText(error));
    } finally {
      setBusyKey(null);
    }
  }
  async function pick() {
    const path = await dialogs.chooseFolder({ title: "选择允许手机访问的项目文件夹" });
    if (path) await run("picker", () => projects.addAllowedProject(path));
  }

  const scratchOn = allowed.some((p) => p.id === SCRATCH_ID);
  const folders = allowed.filter((p) => p.id !== SCRATCH_ID);
  const codexPaths = new Set((codex ?? []).map((p) => p.path));
  const others = folders.filter((p) => !codexPaths.has(p.path));
  return (
    <Card
      title="手机可访问的项目"
      description={folders.length > 0 ? `${folders.length} 个` : undefined}
      actions={
        <div className="flex gap-2">
          <Button size="small" variant="ghost" title="刷新本机项目" onClick={() => void load()}>
            <RefreshCw /> 刷新
          </Button>
          <Button
            size="small"
            variant="outline"
            disabled={busyKey === "picker"}
            onClick={() => void pick()}
          >
            <FolderPlus /> 选择其他文件夹
          </Button>
        </div>
      }
    >
      <div className="space-y-4 text-sm">
        <div className="flex items-start justify-between gap-4">
          <div>
            <div className="font-medium">{SCRATCH_NAME}</div>
            <p className="text-xs text-muted-foreground">
              允许手机开不指定项目的会话，等同于在 ChatGPT
              里点「新对话」。这些会话的工作目录是任务程序
              自己的临时对话目录，不指向您的任何项目文件夹；开启后，您在电脑上开的那些无项目会话也会出现在手机上。
            </p>
          </div>
          <Switch
            aria-label={`允许手机开${SCRATCH_NAME}`}
            checked={scratchOn}
            disabled={busyKey === "scratch"}
            onChange={(on) => void run("scratch", () => projects.setScratchAllowed(on), true)}
          />
        </div>
        <div>
          <div className="font-medium">从本机项目中选择</div>
          <p className="text-xs text-muted-foreground">
            只有勾选的项目会出现在手机端。项目与上面的{SCRATCH_NAME}
            都没有开启时，手机将无法向这台电脑派发任务。
          </p>
          {listError && <p className="pt-1 text-xs text-destructive">{listError}</p>}
          {codex === null ? (
            <p className="pt-2 text-xs text-muted-foreground">正在读取本机项目</p>
          ) : codex.length === 0 ? (
            <p className="pt-2 text-xs text-muted-foreground">
              还没有发现本机项目。可以先在 ChatGPT 打开项目，或选择其他文件夹。
            </p>
          ) : (
            <ul className="divide-y pt-1">
              {codex.map((project) => {
                const entry = folders.find((p) => p.path === project.path);
                const key = `codex:${project.path}`;
                return (
                  <li key={project.path} className="flex items-center justify-between gap-4 py-2">
                    <ProjectName project={project} />
                    <Switch
                      aria-label={`允许手机访问 ${project.name}`}
                      checked={entry !== undefined}
                      disabled={busyKey === key}
                      onChange={(on) => {
                        if (on) void run(key, () => projects.addAllowedProject(project.path));
                        else if (entry)
                          void run(key, () => projects.removeAllowedProject(entry.id));
                      }}
                    />
                  </li>
                );
              })}
            </ul>
          )}
        </div>
        {others.length > 0 && (
          <div>
            <div className="font-medium">其他已授权文件夹</div>
            <ul className="divide-y pt-1">
              {others.map((project) => (
                <li key={project.id} className="flex items-center justify-between gap-4 py-2">
                  <ProjectName project={project} />
                  <Button
                    size="small"
                    variant="ghost"
                    title="移除"
                    aria-label="移除"
                    disabled={busyKey === `custom:${project.id}`}
                    onClick={() =>
                      void run(`custom:${project.id}`, () =>
                        projects.removeAllowedProject(project.id),
                      )
                    }
                  >
                    <Trash2 />
                  </Button>
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
    </Card>
  );
}

interface DiagnosticsInput {
  statusText: string;
  serviceEnabled: boolean;
  relayActive: boolean;
  readiness: Readiness | null;
  activeRunners: number;
  pairing: Pairing | null;
  link: LinkStatus | null;
  log: LogEntry[];
}

function reportOf(input: DiagnosticsInput, store: StoreDiagnostics | null, link = input.link) {
  return buildReport({
    now: Date.now(),
    appVersion: product.version,
    agent: {
      statusText: input.statusText,
      serviceEnabled: input.serviceEnabled,
      relayActive: input.relayActive,
      readiness: input.readiness,
      activeRunners: input.activeRunners,
    },
    pairing: input.pairing,
    link,
    store,
    events: input.log,
  });
}

function DiagnosticsCard({ input }: { input: DiagnosticsInput }) {
  const [store, setStore] = useState<StoreDiagnostics | null>(null);
  const [copy, setCopy] = useState<"idle" | "busy" | "done">("idle");
  const [failure, setFailure] = useState<string | null>(null);
  const report = reportOf(input, store);

  async function copyLog() {
    setCopy("busy");
    setFailure(null);
    try {
      const snapshot = await standby.diagnosticsSnapshot().catch(() => null);
      setStore(snapshot?.store ?? null);
      const full = reportOf(input, snapshot?.store ?? null, snapshot?.link ?? input.link);
      if (!(await copyText(full.text))) throw new Error("clipboard");
      setCopy("done");
    } catch (error) {
      console.error("[tessary] diagnostics failed", error);
      setFailure("日志暂时无法复制，请稍后重试。");
      setCopy("idle");
    }
  }

  return (
    <Card
      title="连接诊断"
      description={report.headline.text}
      actions={
        <Button
          size="small"
          variant="outline"
          disabled={copy === "busy"}
          onClick={() => void copyLog()}
        >
          {copy === "busy" ? "正在整理" : copy === "done" ? "已复制" : "复制日志"}
        </Button>
      }
    >
      {failure && <p className="pb-2 text-xs text-destructive">{failure}</p>}
      {report.peers.map((peer) => (
        <div key={peer.peer} className="pb-2 text-xs">
          <div className="font-medium">
            {peer.label} <span className="font-mono text-muted-foreground">{peer.shortPeer}</span> ·{" "}
            {peer.pathText} · {peer.rttText}
          </div>
          <div className="text-muted-foreground">
            {peer.connectedText} · 手机端 {peer.clientText} · {peer.trafficText}
          </div>
        </div>
      ))}
      <div className="grid gap-4 sm:grid-cols-3">
        {report.sections.map((section) => (
          <dl key={section.title} className="space-y-1 text-xs">
            <dt className="pb-1 text-sm font-medium">{section.title}</dt>
            {section.facts.map((fact) => (
              <dd key={fact.label} className="flex justify-between gap-2">
                <span className="shrink-0 whitespace-nowrap text-muted-foreground">
                  {fact.label}
                </span>
                <span
                  className={`min-w-0 truncate text-right ${fact.mono ? "font-mono" : ""} ${
                    fact.tone === "bad"
                      ? "text-destructive"
                      : fact.tone === "warn"
                        ? "text-warning"
                        : ""
                  }`}
                >
                  {fact.value}
                </span>
              </dd>
            ))}
          </dl>
        ))}
      </div>
      <p className="pt-2 text-xs text-muted-foreground">
        打洞成功后公共中继会作为备份路径保留，故直连时通常显示 2 条路径。
      </p>
    </Card>
  );
}

function LogCard({ log }: { log: LogEntry[] }) {
  const box = useRef<HTMLDivElement>(null);
  // The log keeps to its newest entry by scrolling itself, never the page around it.
  useEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [log]);
  return (
    <Card title="连接日志">
      <div ref={box} className="max-h-72 space-y-1 overflow-y-auto font-mono text-xs">
        {log.length === 0 && <p className="text-muted-foreground">暂无记录</p>}
        {displayRows(log).map((row, index, rows) =>
          "day" in row ? (
            <div key={row.key} className="py-1 text-center text-muted-foreground">
              —— {row.day} ——
            </div>
          ) : (
            <div key={row.key} className="flex items-start gap-2">
              <span className="text-muted-foreground">{row.time}</span>
              <span
                className={`mt-1 size-2 shrink-0 rounded-full ${KIND_COLOUR[row.kind]} ${
                  index === rows.length - 1 && (row.kind === "progress" || row.kind === "task")
                    ? "animate-pulse"
                    : ""
                }`}
              />
              <span className="min-w-0">
                {row.text}
                {row.detail && <span className="block text-muted-foreground">{row.detail}</span>}
              </span>
            </div>
          ),
        )}
      </div>
      <p className="pt-2 text-xs text-muted-foreground">
        日志只记录连接与运行状态，不包含任务内容、项目路径或文件名。
      </p>
    </Card>
  );
}

function BindDialog({ onClose, onPaired }: { onClose(): void; onPaired(pairing: Pairing): void }) {
  const [code, setCode] = useState<{ code: string; expiresAt: number } | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [now, setNow] = useState(Date.now());
  // The page draws itself anew often; the poll runs on regardless, and tells of a pairing once.
  const paired = useRef(onPaired);
  paired.current = onPaired;
  const told = useRef(false);
  const drawFailed = useCallback(() => setFailure("二维码生成失败，请重试。"), []);

  const make = useCallback(async () => {
    setCode(null);
    setFailure(null);
    try {
      setCode(await remoteApi.bindCode((await machineLabel()) ?? ""));
    } catch (error) {
      setFailure(errorText(error));
    }
  }, []);
  useEffect(() => void make(), [make]);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, []);
  useEffect(() => {
    const timer = setInterval(() => {
      void remoteApi.pairings().then(
        (list) => {
          if (!list[0] || told.current) return;
          told.current = true;
          paired.current(list[0]);
        },
        () => undefined,
      );
    }, PAIRING_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  const left = code ? Math.max(0, Math.ceil((code.expiresAt - now) / 1000)) : 0;
  const expired = code !== null && left === 0;
  return (
    <ModalDialog
      ariaLabel="用 Pelmora 手机客户端扫码绑定"
      title="用 Pelmora 手机客户端扫码绑定"
      onClose={onClose}
      actions={
        <Button variant="outline" onClick={onClose}>
          关闭
        </Button>
      }
    >
      <div className="flex flex-col items-center gap-3 py-2">
        {failure ? (
          <>
            <p className="text-sm text-destructive">{failure}</p>
            <Button size="small" onClick={() => void make()}>
              重新生成
            </Button>
          </>
        ) : code ? (
          <div className="relative">
            <QrCode
              alt="绑定二维码"
              text={JSON.stringify({ kind: "tessary-bind", v: 1, code: code.code })}
              level="M"
              margin={1}
              className={`size-[260px] fill-[#171717] ${expired ? "opacity-30" : ""}`}
              onError={drawFailed}
            />
            {expired && (
              <div className="absolute inset-0 flex flex-col items-center justify-center gap-2">
                <span className="text-sm font-medium">二维码已失效</span>
                <Button size="small" onClick={() => void make()}>
                  重新生成
                </Button>
              </div>
            )}
          </div>
        ) : (
          <Spinner />
        )}
        <p className="text-xs text-muted-foreground">
          {code
            ? `等待手机扫码确认 · ${Math.floor(left / 60)}:${two(left % 60)} 后失效`
            : "正在生成二维码"}
        </p>
      </div>
    </ModalDialog>
  );
}

function UnbindDialog({
  pairing,
  onClose,
  onDone,
  onError,
}: {
  pairing: Pairing;
  onClose(): void;
  onDone(message: string | null): void;
  onError(message: string): void;
}) {
  const [busy, setBusy] = useState(false);
  const name = pairing.label || shortPhone(pairing.phoneDeviceId);
  return (
    <ConfirmDialog
      ariaLabel="确认解除手机绑定"
      title="解除绑定这台手机？"
      description={`解除后，${name} 将不能再向这台电脑派发任务；如果之后还要使用，需要在这里重新出示二维码、由手机扫码绑定。 此操作不会退出账号，也不会删除历史任务。`}
      cancelLabel="取消"
      confirmLabel="确认解除绑定"
      busy={busy}
      busyLabel="解除绑定中"
      destructive
      onClose={onClose}
      onConfirm={() => {
        setBusy(true);
        remoteApi.revoke(pairing.id).then(
          ({ revoked }) => onDone(revoked ? null : "这台手机授权已不存在或已解除。"),
          (error: unknown) => onError(errorText(error)),
        );
      }}
    />
  );
}
