import { useQuery } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import {
  Badge,
  Button,
  Card,
  CopyButton,
  FeatureHeader,
  FeaturePage,
  LoadingLine,
  Notice,
  ReadFailedNotice,
  SettingRow,
  Switch,
} from "@/controls";
import { listen } from "@/frame/bridge";
import { formatDateTime } from "@/frame/dates";
import { queryClient } from "@/frame/queryClient";
import { errorMessage } from "@/frame/service";
import { type DesktopCliStatus, desktopCliApi, type OperationLog } from "./commands";
import { useI18n } from "./texts";

const STATUS_KEY = ["desktop-cli-status"];
const REFRESH_MS = 5_000;
const KEPT_ENTRIES = 200;

/** Adds an entry that the back end announced, once, keeping the newest. */
export function withLogEntry(logs: readonly OperationLog[], entry: OperationLog): OperationLog[] {
  const same = (other: OperationLog) =>
    other.id === entry.id &&
    other.atMs === entry.atMs &&
    other.method === entry.method &&
    other.status === entry.status;
  if (logs.some(same)) return [...logs];
  return [...logs, entry].slice(-KEPT_ENTRIES);
}

function useCliStatus() {
  const query = useQuery({
    queryKey: STATUS_KEY,
    queryFn: desktopCliApi.status,
    refetchInterval: REFRESH_MS,
    refetchOnWindowFocus: true,
  });
  useEffect(
    () =>
      listen<OperationLog>("desktop-cli-log", (entry) =>
        queryClient.setQueryData<DesktopCliStatus>(
          STATUS_KEY,
          (status) => status && { ...status, logs: withLogEntry(status.logs, entry) },
        ),
      ),
    [],
  );
  return query;
}

/** One row per operation, with its latest step, newest first. */
export function latestSteps(logs: readonly OperationLog[]): OperationLog[] {
  const latest = new Map<string, OperationLog>();
  for (const entry of logs) {
    latest.delete(entry.id);
    latest.set(entry.id, entry);
  }
  return [...latest.values()].reverse();
}

function LogList({ logs }: { logs: readonly OperationLog[] }) {
  const { t } = useI18n();
  if (logs.length === 0) return <p className="text-sm text-muted-foreground">{t("cli.noLogs")}</p>;
  const tone = (status: string) =>
    status === "completed" || status === "exited"
      ? "success"
      : status === "failed"
        ? "error"
        : status === "unknown" || status === "cancelled"
          ? "warning"
          : "neutral";
  return (
    <ul className="divide-y divide-border text-sm">
      {latestSteps(logs).map((entry) => (
        <li
          key={`${entry.id}-${entry.atMs}-${entry.status}`}
          className="flex items-center gap-3 py-2"
        >
          <span className="w-40 shrink-0 tabular-nums text-muted-foreground">
            {formatDateTime(entry.atMs)}
          </span>
          <span className="min-w-0 flex-1 truncate font-mono">
            {entry.task ? `codex ${entry.task.command}` : entry.method}
            {entry.task && <span className="text-muted-foreground"> · {entry.task.cwd}</span>}
          </span>
          {entry.exitCode !== undefined && (
            <span className="tabular-nums text-muted-foreground">exit {entry.exitCode}</span>
          )}
          <Badge tone={tone(entry.status)}>
            {t(`cli.status.${entry.status}` as never) || entry.status}
          </Badge>
        </li>
      ))}
    </ul>
  );
}

/** The Pelmora CLI page: local access, the launcher and what the command line did. */
export function AutomationView() {
  const { t } = useI18n();
  const status = useCliStatus();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  async function change(action: () => Promise<DesktopCliStatus>) {
    setBusy(true);
    setFailure(null);
    try {
      queryClient.setQueryData(STATUS_KEY, await action());
    } catch (error) {
      setFailure(errorMessage(error));
    } finally {
      setBusy(false);
    }
  }

  const header = <FeatureHeader title={t("cli.title")} description={t("cli.intro")} />;
  if (status.isError && !status.data) {
    return (
      <FeaturePage>
        {header}
        <ReadFailedNotice message={t("cli.loadFailed")} onRetry={() => void status.refetch()} />
      </FeaturePage>
    );
  }
  if (!status.data) {
    return (
      <FeaturePage>
        {header}
        <LoadingLine />
      </FeaturePage>
    );
  }
  const { enabled, installed, cliPath, logs, desktop } = status.data;
  return (
    <FeaturePage>
      {header}
      {failure && <Notice tone="error">{t("cli.failed", { message: failure })}</Notice>}
      <Card>
        <SettingRow
          title={t("cli.enable")}
          description={t("cli.enableDesc")}
          control={
            <Switch
              checked={enabled}
              disabled={busy}
              onChange={(on) => void change(() => desktopCliApi.setEnabled(on))}
              aria-label={t("cli.enable")}
            />
          }
        />
        <SettingRow
          title={t("cli.launcher")}
          description={
            installed ? (
              <span className="flex items-center gap-2">
                <code className="break-all font-mono text-xs">{cliPath}</code>
                <CopyButton value={cliPath} />
              </span>
            ) : (
              t("cli.notInstalled")
            )
          }
          control={
            installed ? (
              <Button
                variant="secondary"
                disabled={busy}
                onClick={() => void change(desktopCliApi.uninstall)}
              >
                {t("cli.uninstall")}
              </Button>
            ) : (
              <Button disabled={busy} onClick={() => void change(desktopCliApi.install)}>
                {t("cli.install")}
              </Button>
            )
          }
        />
        <p className="px-1 pt-2 text-xs text-muted-foreground">{t("cli.launcherDesc")}</p>
      </Card>
      <Notice tone={desktop.relayReady ? "success" : "neutral"}>
        {t(desktop.relayReady ? "cli.relayReady" : "cli.relayNotReady")}
      </Notice>
      <Card title={t("cli.logs")}>
        <LogList logs={logs} />
      </Card>
    </FeaturePage>
  );
}
