// Whether this computer can take the phone's tasks, and the Codex CLI's installation when it
// cannot: the banner on the page and the dialog that installs and then starts the standby.

import { Button, ModalDialog, Notice } from "@/controls";
import { InstallLog } from "@/features/devtools/InstallLog";
import type { useDevToolInstaller } from "@/features/devtools/useDevToolInstaller";
import type { Readiness } from "./standby";

export const CLI_TOOL = "codexCli";

/** A missing or broken Codex, which installing the Codex CLI or the app's remedy mends. */
export const installable = (readiness: Readiness | null) =>
  readiness?.failureKind === "not_installed" || readiness?.failureKind === "not_working";

export type Installer = ReturnType<typeof useDevToolInstaller>;

/** The install button's label while the Codex CLI installs, or `idle` before. */
function installLabel(installer: Installer, idle: string): string {
  if (installer.installing !== CLI_TOOL) return idle;
  const percent = installer.percentFor(CLI_TOOL);
  return percent === null ? "安装中…" : `安装中 ${percent}%`;
}

const remedyLabel = (remedy: NonNullable<Readiness["remedy"]>) =>
  remedy === "open_official_app" ? "打开 ChatGPT" : "去安装 ChatGPT";

/** Why the standby cannot run here, or how the Codex CLI's installation goes, and what to do. */
export function ReadinessBanner({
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
export function InstallDialog({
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
