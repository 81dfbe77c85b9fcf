import { useQuery } from "@tanstack/react-query";
import { Info, Trash2 } from "lucide-react";
import { Fragment, useEffect, useRef, useState } from "react";
import {
  Button,
  Card,
  cn,
  CopyButton,
  FeatureHeader,
  FeaturePage,
  Field,
  HoverCard,
  IconButton,
  LoadingLine,
  ModalDialog,
  Notice,
  ReadFailedNotice,
  Switch,
  TextArea,
} from "@/controls";
import { markRestartNeeded } from "@/features/codex/restartNotice";
import { listen } from "@/frame/bridge";
import { useFeatureDraft } from "@/frame/navigation";
import { queryClient } from "@/frame/queryClient";
import { ApiError, errorText, reportFailure, reportUnexpected } from "@/frame/service";
import { type DesktopCliStatus, desktopCliApi, type OperationLog } from "./commands";
import {
  commandLine,
  type LogLevel,
  logLine,
  mergeLogs,
  skillId,
  skillMaterialText,
} from "./logLines";
import { useI18n } from "./texts";

const STATUS_KEY = ["desktop-cli-status"];
const MATERIAL_KEY = ["desktop-cli-skill-material"];
const POLL_MS = 5_000;
const STICK_PX = 32;

/** Records that arrive while a status call runs, so that its older answer does not drop them. */
let buffer: OperationLog[] | null = null;

/** Runs a command that answers the status, keeping the records announced meanwhile. */
async function withLogs(command: () => Promise<DesktopCliStatus>): Promise<DesktopCliStatus> {
  const mine: OperationLog[] = [];
  buffer = mine;
  try {
    const status = await command();
    return { ...status, logs: mergeLogs(status.logs, mine) };
  } finally {
    if (buffer === mine) buffer = null;
  }
}

function failing(path: string) {
  return (error: unknown) => {
    const message = reportFailure(error, { path });
    return new ApiError(message, {
      kind: "business",
      code: "unknown",
      status: 0,
      detail: message,
      path,
      method: "",
    });
  };
}

function useCliStatus(running: boolean) {
  const query = useQuery({
    queryKey: STATUS_KEY,
    queryFn: () =>
      withLogs(desktopCliApi.status).catch((error: unknown) => {
        throw failing("desktopCli.status")(error);
      }),
    enabled: !running,
    staleTime: 0,
    refetchOnWindowFocus: true,
    retry: false,
  });
  const { refetch } = query;
  useEffect(() => {
    if (running) return;
    const poll = () => {
      if (document.visibilityState === "visible") void refetch({ cancelRefetch: false });
    };
    const timer = setInterval(poll, POLL_MS);
    window.addEventListener("focus", poll);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", poll);
    };
  }, [running, refetch]);
  return query;
}

const LEVEL_MARK: Record<LogLevel, string> = {
  error: "bg-destructive",
  warning: "bg-warning",
  success: "bg-success",
  info: "bg-muted-foreground",
};

function LogBox({ logs }: { logs: readonly OperationLog[] }) {
  const { t } = useI18n();
  const box = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const lines = logs.map(logLine);
  useEffect(() => {
    if (stick.current && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [logs]);
  return (
    <Card
      title={t("cli.tasks")}
      actions={
        lines.length > 0 && (
          <CopyButton
            text
            label={t("cli.copyLogs")}
            value={lines.map((line) => line.text).join("\n")}
          />
        )
      }
    >
      <div
        ref={box}
        role="log"
        aria-label={t("cli.tasks")}
        className="max-h-80 overflow-y-auto rounded-md border bg-muted/30 p-3 font-mono text-xs"
        onScroll={({ currentTarget: at }) => {
          stick.current = at.scrollHeight - at.scrollTop - at.clientHeight < STICK_PX;
        }}
      >
        {lines.length === 0 && <p className="text-muted-foreground">{t("cli.empty")}</p>}
        {lines.map((line, index) => (
          <Fragment key={`${line.id}-${index}`}>
            {line.day !== lines[index - 1]?.day && (
              <p className="mb-1 mt-2 font-sans font-medium text-muted-foreground first:mt-0">
                {line.day}
              </p>
            )}
            <div className="flex gap-2 py-0.5">
              <span className="shrink-0 tabular-nums text-muted-foreground">{line.time}</span>
              <span
                aria-hidden
                className={cn("mt-1.5 size-1.5 shrink-0 rounded-full", LEVEL_MARK[line.level])}
              />
              <span className="min-w-0">
                <span className="break-words">{line.message}</span>
                {line.detail && (
                  <span className="block break-all text-muted-foreground">{line.detail}</span>
                )}
              </span>
            </div>
          </Fragment>
        ))}
      </div>
    </Card>
  );
}

type Dialog = "use" | "create" | "uninstall" | null;

function readinessHint(status: DesktopCliStatus | undefined) {
  if (!status) return null;
  if (!status.enabled) return "cli.skillDisabled" as const;
  if (!status.desktop.relayReady) return "cli.skillRelayRequired" as const;
  return null;
}

function UseDialog({ status, onClose }: { status: DesktopCliStatus; onClose(): void }) {
  const { t } = useI18n();
  const hint = readinessHint(status);
  return (
    <ModalDialog
      title={t("cli.skillUse")}
      width="medium"
      onClose={onClose}
      actions={
        <>
          <CopyButton text label={t("cli.skillCopyExample")} value={t("cli.skillExample")} />
          <Button onClick={onClose}>{t("cli.skillBack")}</Button>
        </>
      }
    >
      <p className="text-sm text-muted-foreground">{t("cli.skillUseScope")}</p>
      <ol className="list-decimal space-y-2 pl-5 text-sm">
        <li>{t("cli.skillUseStep1")}</li>
        <li>
          {t("cli.skillUseStep2", { name: skillId(status.skillPath) })}
          <p className="text-xs text-muted-foreground">{t("cli.skillUseRefresh")}</p>
        </li>
        <li>{t("cli.skillUseStep3")}</li>
      </ol>
      {hint && <Notice tone="neutral">{t(hint)}</Notice>}
      <p className="rounded-md border bg-muted/30 p-3 text-sm">{t("cli.skillExample")}</p>
    </ModalDialog>
  );
}

function CreateDialog({
  request,
  onRequest,
  onClose,
}: {
  request: string;
  onRequest(text: string): void;
  onClose(): void;
}) {
  const { t } = useI18n();
  const material = useQuery({
    queryKey: MATERIAL_KEY,
    queryFn: () =>
      desktopCliApi.skillMaterial().catch((error: unknown) => {
        throw failing("desktopCli.skillMaterial")(error);
      }),
    staleTime: 0,
    gcTime: 0,
    retry: false,
  });
  const text = material.data ? skillMaterialText(material.data, request) : "";
  return (
    <ModalDialog
      title={t("cli.skillCreate")}
      width="wide"
      onClose={onClose}
      actions={material.data && <CopyButton text label={t("cli.skillCopyMaterial")} value={text} />}
    >
      <p className="text-sm text-muted-foreground">{t("cli.skillCreateBody")}</p>
      <Field label={t("cli.skillRequestLabel")}>
        <TextArea
          data-autofocus
          rows={3}
          value={request}
          placeholder={t("cli.skillRequestPlaceholder")}
          onChange={(event) => onRequest(event.target.value)}
        />
      </Field>
      {material.isLoading && <LoadingLine />}
      {material.isError && (
        <ReadFailedNotice
          message={errorText(material.error)}
          onRetry={() => void material.refetch()}
        />
      )}
      {material.data && (
        <details className="rounded-md border p-3 text-sm">
          <summary className="cursor-pointer font-medium">{t("cli.skillMaterialLabel")}</summary>
          <pre className="mt-2 max-h-64 overflow-auto whitespace-pre-wrap break-words font-mono text-xs">
            {text}
          </pre>
        </details>
      )}
      <p className="text-xs text-muted-foreground">{t("cli.skillCreateNext")}</p>
    </ModalDialog>
  );
}

/** The Pelmora CLI page: local access, the companion skill and what the command line did. */
export function AutomationView() {
  const { t } = useI18n();
  const [running, setRunning] = useState(false);
  const status = useCliStatus(running);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [request, setRequest] = useState("");
  const [listenError, setListenError] = useState<string | null>(null);
  useFeatureDraft(request.trim() !== "", running);

  useEffect(() => {
    try {
      return listen<OperationLog>("desktop-cli-log", (entry) => {
        buffer?.push(entry);
        queryClient.setQueryData<DesktopCliStatus>(
          STATUS_KEY,
          (cached) => cached && { ...cached, logs: mergeLogs(cached.logs, [entry]) },
        );
      });
    } catch (failure) {
      setListenError(reportUnexpected(failure, { path: "desktopCli.logs" }));
    }
  }, []);

  async function act(action: () => Promise<DesktopCliStatus>, successKey?: string) {
    if (running) return;
    setRunning(true);
    setError(null);
    setSuccess(null);
    try {
      await queryClient.cancelQueries({ queryKey: STATUS_KEY });
      queryClient.setQueryData(STATUS_KEY, await withLogs(action));
      if (successKey) {
        markRestartNeeded();
        setSuccess(successKey);
        setDialog(null);
      }
    } catch (failure) {
      setError(reportFailure(failure, { path: "desktopCli.view" }));
    } finally {
      setRunning(false);
    }
  }

  const data = status.data;
  const hint = readinessHint(data);
  const pageError = error ?? listenError;
  const canInstall = data && (!data.skillInstalled || data.skillUpdateAvailable);
  const uninstallPaths = data?.skillInstalledPaths ?? (data ? [data.skillPath] : []);

  return (
    <FeaturePage>
      <FeatureHeader title={t("settings.lab.automation.title")} />
      {pageError && dialog !== "uninstall" && <Notice tone="error">{pageError}</Notice>}
      {success && <Notice tone="success">{t(success as never)}</Notice>}
      {status.isError && (
        <ReadFailedNotice message={errorText(status.error)} onRetry={() => void status.refetch()} />
      )}
      {status.isLoading && <LoadingLine />}

      <Card>
        <div className="flex items-start justify-between gap-4">
          <div className="min-w-0 space-y-1">
            <div className="flex items-center gap-1.5">
              <h2 className="text-[0.9375rem] font-semibold">{t("cli.access")}</h2>
              <HoverCard
                aria-label={t("cli.accessDetails")}
                content={
                  <div className="max-w-xs space-y-2 text-xs">
                    <p>{t("cli.requirements")}</p>
                    <p>{t("cli.updates")}</p>
                  </div>
                }
              >
                <Info className="size-3.5 text-muted-foreground" />
              </HoverCard>
            </div>
            <p className="text-xs text-muted-foreground">{t("cli.accessBrief")}</p>
            {data && (
              <p className="text-xs text-muted-foreground">
                {t(data.desktop.relayReady ? "cli.relayReady" : "cli.relayStopped")}
              </p>
            )}
          </div>
          <Switch
            checked={data?.enabled ?? false}
            disabled={running || !data}
            aria-label={t("cli.access")}
            onChange={(on) => void act(() => desktopCliApi.setEnabled(on))}
          />
        </div>
        {data?.installed && (
          <div className="space-y-1">
            <div className="flex items-center gap-2">
              <code className="min-w-0 break-all font-mono text-xs">{data.cliPath}</code>
              <CopyButton value={data.cliPath} label={t("cli.copyPath")} onError={setError} />
            </div>
            <code className="block break-all font-mono text-xs text-muted-foreground">
              {commandLine(data.cliPath, "codex --help")}
            </code>
          </div>
        )}
      </Card>

      <Card
        title={t("cli.skillTitle")}
        actions={
          data?.skillInstalled && (
            <IconButton
              icon={Trash2}
              label={t("cli.uninstallSkill")}
              disabled={running}
              onClick={() => {
                setError(null);
                setDialog("uninstall");
              }}
            />
          )
        }
      >
        {data && (
          <p className="text-sm font-medium">
            {t(
              data.skillInstalled && data.skillUpdateAvailable
                ? "cli.skillUpdateAvailable"
                : data.skillInstalled
                  ? "cli.skillInstalled"
                  : "cli.skillNotInstalled",
            )}
          </p>
        )}
        <p className="text-xs text-muted-foreground">
          {t("cli.skillSource")} · {skillId(data?.skillPath ?? "")}
        </p>
        <p className="text-sm">{t("cli.skillSummary")}</p>
        {hint && <p className="text-xs text-muted-foreground">{t(hint)}</p>}
        {data?.skillConflict && <Notice tone="error">{t("cli.skillConflict")}</Notice>}
        <div className="flex flex-wrap gap-2">
          {(!data || canInstall) && (
            <Button
              disabled={running || !data || data.skillConflict}
              onClick={() =>
                void act(
                  desktopCliApi.installSkill,
                  data?.skillInstalled ? "cli.skillUpdateDone" : "cli.skillInstallDone",
                )
              }
            >
              {t(data?.skillInstalled ? "cli.skillUpdate" : "cli.installSkill")}
            </Button>
          )}
          <Button variant="outline" disabled={running || !data} onClick={() => setDialog("use")}>
            {t("cli.skillUse")}
          </Button>
          <Button variant="outline" disabled={running || !data} onClick={() => setDialog("create")}>
            {t("cli.skillCreate")}
          </Button>
        </div>
      </Card>

      <LogBox logs={data?.logs ?? []} />

      {dialog === "use" && data && <UseDialog status={data} onClose={() => setDialog(null)} />}
      {dialog === "create" && (
        <CreateDialog request={request} onRequest={setRequest} onClose={() => setDialog(null)} />
      )}
      {dialog === "uninstall" && (
        <ModalDialog
          title={t("cli.skillUninstallTitle")}
          width="medium"
          dismissDisabled={running}
          onClose={() => setDialog(null)}
          actions={
            <>
              <Button variant="outline" disabled={running} onClick={() => setDialog(null)}>
                {t("common.cancel")}
              </Button>
              <Button
                variant="destructive"
                busy={running}
                disabled={running || !data?.skillInstalled}
                onClick={() => void act(desktopCliApi.uninstallSkill, "cli.skillUninstallDone")}
              >
                {t("cli.uninstallSkill")}
              </Button>
            </>
          }
        >
          <p className="text-sm">{t("cli.skillUninstallBody")}</p>
          <ul className="space-y-1 font-mono text-xs">
            {uninstallPaths.map((path) => (
              <li key={path} className="break-all">
                {path}
              </li>
            ))}
          </ul>
          {pageError && <Notice tone="error">{pageError}</Notice>}
        </ModalDialog>
      )}
    </FeaturePage>
  );
}
