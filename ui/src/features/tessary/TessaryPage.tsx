import { useCallback, useEffect, useState } from "react";
import {
  Button,
  Card,
  ConfirmDialog,
  FeatureHeader,
  FeaturePage,
  Notice,
  Switch,
} from "@/controls";
import { listen } from "@/frame/bridge";
import { formatDateTime } from "@/frame/dates";
import { errorText, reportFailure } from "@/frame/service";
import { CodexAppApi } from "@/features/codex/commands";
import { InstallLog } from "@/features/devtools/InstallLog";
import { useInstallingTool } from "@/features/devtools/installer";
import { useDevToolInstaller } from "@/features/devtools/useDevToolInstaller";
import { useServiceEnabled } from "@/features/service/enabledFlag";
import { type LinkStatus, type Pairing, remoteApi, tessaryApi } from "./commands";
import { DiagnosticsCard, LogCard } from "./DiagnosticsCard";
import { standbyFailureText } from "./failures";
import type { LogEntry } from "./log";
import { BindDialog, PhoneLink, shortPhone, UnbindDialog } from "./Pairing";
import { ProjectsCard } from "./ProjectsCard";
import { CLI_TOOL, InstallDialog, installable, ReadinessBanner } from "./Readiness";
import { type Readiness, standby, type StandbyStatus } from "./standby";

const LINK_POLL_MS = 3_000;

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
    // A phone that connects, leaves or changes its path shows at once, not at the next poll. The
    // session's own events come before its entry in the table changes; the count comes after.
    const unlisten = ["p2p://session", "p2p://link", "p2p://connections"].map((event) =>
      listen(event, read),
    );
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

  /**
   * Runs a switch of the standby; a failure goes to the banner and the readiness is checked again.
   * What an earlier switch said no longer holds once this one runs.
   */
  async function switching(work: () => Promise<unknown>) {
    setBanner(null);
    setBusy(true);
    try {
      await work();
    } catch (error) {
      setBanner(standbyFailureText(error));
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
        onLinkRead={setLink}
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
            // The link takes the new list when it runs; a stopped one syncs at its next start.
            if (standby.status === "running") void standby.link.syncGrants().then(loadPairings);
            else void loadPairings();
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
