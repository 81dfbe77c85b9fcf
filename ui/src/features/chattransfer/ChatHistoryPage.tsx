import {
  Archive,
  ArrowLeft,
  Check,
  ChevronRight,
  Download,
  Folder,
  type LucideIcon,
  RefreshCw,
  ShieldCheck,
  Upload,
} from "lucide-react";
import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  Badge,
  Button,
  Card,
  Checkbox,
  cn,
  FeatureHeader,
  FeaturePage,
  SearchInput,
  Meter,
  Notice,
  ReadFailedNotice,
  Spinner,
  Tooltip,
} from "@/controls";
import { ArchivedChatCleanupView } from "@/features/cleanup/ArchivedChatCleanupView";
import { translate as cleanupText } from "@/features/cleanup/texts";
import { dialogs } from "@/frame/bridge";
import { useFeatureDraft } from "@/frame/navigation";
import { reportFailure } from "@/frame/service/reports";
import {
  chatTransferApi,
  type ImportPreview,
  type ImportResult,
  onPackageReceived,
  onPrepareProgress,
  type PrepareProgress,
  type ReceivedPackage,
  type TransferSession,
  type TransferStatus,
  type TransferThread,
} from "./commands";
import { ImportDialog, ReceivedRow } from "./ImportDialog";
import { QrPanel } from "./QrPanel";
import { useI18n } from "./texts";
import {
  dateText,
  groupThreads,
  minutesLeft,
  outcomeSummary,
  percentDone,
  secondsLeft,
  sizeText,
  type ThreadGroup,
} from "./transfer";

type Direction = "send" | "receive";
interface ImportTarget {
  kind: "importReceived";
  uploadId: string;
}

/** Import chats from the phone, export chats to it, and clean up archived ones. */
export function ChatHistoryPage({ accountId }: { accountId: string }) {
  const { t } = useI18n();
  const [threads, setThreads] = useState<TransferThread[]>([]);
  const [loading, setLoading] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [selection, setSelection] = useState<Set<string> | null>(null);
  const [sending, setSending] = useState<TransferThread[]>([]);
  const [preparing, setPreparing] = useState(false);
  const [progress, setProgress] = useState<PrepareProgress | null>(null);
  const [session, setSession] = useState<TransferSession | null>(null);
  const [direction, setDirection] = useState<Direction>("send");
  const [status, setStatus] = useState<TransferStatus | null>(null);
  const [received, setReceived] = useState<ReceivedPackage[]>([]);
  const [results, setResults] = useState<ImportResult[]>([]);
  const [target, setTarget] = useState<ImportTarget | null>(null);
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [workDir, setWorkDir] = useState("");
  const [importing, setImporting] = useState(false);
  const [dialogError, setDialogError] = useState<string | null>(null);
  const [subPage, setSubPage] = useState<"home" | "cleanup">("home");
  const startInFlight = useRef(false);
  const mounted = useRef(true);

  const sessionOpen =
    session !== null &&
    (direction === "receive" || (status?.status !== "completed" && status?.status !== "expired"));
  useFeatureDraft(false, importing || preparing || sessionOpen);

  useEffect(() => {
    mounted.current = true;
    const stopProgress = onPrepareProgress((payload) =>
      setProgress((current) => (current && current.total === payload.total ? payload : current)),
    );
    const stopReceived = onPackageReceived(({ id, bytes }) =>
      setReceived((current) =>
        current.some((item) => item.id === id) ? current : [...current, { id, bytes }],
      ),
    );
    return () => {
      mounted.current = false;
      stopProgress();
      stopReceived();
    };
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const answer = await chatTransferApi.list();
      if (!mounted.current) return false;
      setThreads(answer);
      setLoadFailed(false);
      return true;
    } catch (failure) {
      if (!mounted.current) return false;
      setThreads([]);
      setLoadFailed(true);
      setError(reportFailure(failure, { path: "chatTransfer.list" }));
      return false;
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);
  useEffect(() => void load(), [load]);

  // What fails in the background is shown as the page's error.
  const showFailure = useCallback((failure: unknown, path: string) => {
    const message = reportFailure(failure, { path });
    if (mounted.current) setError(message);
  }, []);
  const showQrFailure = useCallback(
    (failure: unknown) =>
      showFailure(failure instanceof Error ? failure.message : failure, "chatTransfer.qr"),
    [showFailure],
  );

  useEffect(() => {
    if (!selection) return;
    const reload = () => void load();
    window.addEventListener("focus", reload);
    return () => window.removeEventListener("focus", reload);
  }, [selection !== null, load]); // eslint-disable-line react-hooks/exhaustive-deps

  // The answers also re-render the panel each second, which counts the time left down.
  const sessionId = session?.sessionId;
  useEffect(() => {
    if (!sessionId) return;
    const poll = () =>
      chatTransferApi.lanStatus(sessionId).then(
        (answer) => mounted.current && setStatus(answer),
        (failure) => showFailure(failure, "chatTransfer.lanStatus"),
      );
    void poll();
    const timer = window.setInterval(() => void poll(), 1000);
    return () => window.clearInterval(timer);
  }, [sessionId, showFailure]);

  // Leaving the page ends its session.
  const openSession = useRef<string | null>(null);
  openSession.current = sessionId ?? null;
  useEffect(
    () => () => {
      if (openSession.current) void chatTransferApi.cancelLan(openSession.current).catch(() => {});
    },
    [],
  );

  const groups = useMemo(() => groupThreads(threads, search), [threads, search]);
  const visible = useMemo(() => groups.flatMap((group) => group.threads), [groups]);

  async function startExport(chosen: TransferThread[]) {
    if (chosen.length === 0 || startInFlight.current) return;
    startInFlight.current = true;
    setSending(chosen);
    setProgress({ done: 0, total: chosen.length });
    setSelection(null);
    setPreparing(true);
    setError(null);
    setResults([]);
    try {
      const ids = threads.filter((thread) => chosen.includes(thread)).map((thread) => thread.id);
      const started = await chatTransferApi.startLan(ids, accountId);
      if (!mounted.current) {
        void chatTransferApi.cancelLan(started.sessionId).catch(() => {});
        return;
      }
      setStatus({
        status: "waiting",
        completed: 0,
        total: chosen.length,
        expiresAt: started.expiresAt,
      });
      setDirection("send");
      setSession(started);
    } catch (failure) {
      if (mounted.current) {
        setError(reportFailure(failure, { path: "chatTransfer.startLan" }));
        setSelection(new Set(chosen.map((thread) => thread.id)));
        setSending([]);
        setProgress(null);
      }
    } finally {
      startInFlight.current = false;
      if (mounted.current) setPreparing(false);
    }
  }

  function endSession(reselect = false) {
    if (session) void chatTransferApi.cancelLan(session.sessionId).catch(() => {});
    setSession(null);
    setStatus(null);
    setProgress(null);
    if (reselect && direction === "send") {
      setSelection(new Set(sending.map((thread) => thread.id)));
    }
    setSending([]);
  }

  /**
   * Opens a receive session. A renewal gives the phone a new code and keeps what this visit has
   * received and imported so far.
   */
  async function startReceive(renewal = false) {
    if (startInFlight.current) return;
    startInFlight.current = true;
    if (!renewal) {
      setError(null);
      setResults([]);
    }
    setReceived([]);
    try {
      const started = await chatTransferApi.startReceive(accountId);
      if (!mounted.current) {
        void chatTransferApi.cancelLan(started.sessionId).catch(() => {});
        return;
      }
      setStatus(null);
      setDirection("receive");
      setSession(started);
    } catch (failure) {
      if (mounted.current) setError(reportFailure(failure, { path: "chatTransfer.startReceive" }));
    } finally {
      startInFlight.current = false;
    }
  }

  function confirmReceived(uploadId: string, rowPreview: ImportPreview | null) {
    setError(null);
    setDialogError(null);
    setPreview(rowPreview);
    setWorkDir(
      rowPreview?.suggestedWorkDirExists && rowPreview.suggestedWorkDir
        ? rowPreview.suggestedWorkDir
        : "",
    );
    setTarget({ kind: "importReceived", uploadId });
  }

  async function pickFolder() {
    try {
      const folder = await dialogs.chooseFolder({ title: t("transfer.import.workDirTitle") });
      if (folder) setWorkDir(folder);
    } catch (failure) {
      setDialogError(reportFailure(failure, { path: "chatTransfer.workDirDialog" }));
    }
  }

  function closeDialog() {
    if (importing) return;
    setTarget(null);
    setWorkDir("");
    setPreview(null);
    setDialogError(null);
  }

  async function runImport() {
    if (!target || !workDir) return;
    setImporting(true);
    setDialogError(null);
    try {
      const result = await chatTransferApi.importReceived(target.uploadId, workDir);
      if (!mounted.current) return;
      setReceived((current) => current.filter((item) => item.id !== target.uploadId));
      setResults((current) => [...current, result]);
      setTarget(null);
      setWorkDir("");
      setPreview(null);
      setSubPage("home");
      void load();
    } catch (failure) {
      if (mounted.current) {
        setDialogError(reportFailure(failure, { path: `chatTransfer.${target.kind}` }));
      }
    } finally {
      if (mounted.current) setImporting(false);
    }
  }

  const resultsBlock = (
    <ImportResults
      results={results}
      notice={
        target ? null : loadFailed ? (
          <ReadFailedNotice message={error ?? undefined} onRetry={() => void load()} />
        ) : error ? (
          <Notice>{error}</Notice>
        ) : null
      }
    />
  );

  // Preparing an export.
  if (preparing && !session) {
    const total = progress?.total ?? 0;
    const done = progress?.done ?? 0;
    return (
      <FeaturePage>
        <header>
          <Tooltip text={t("transfer.lan.preparingDesc")}>
            <span className="mb-2 inline-block">
              <BackButton disabled onClick={() => {}} />
            </span>
          </Tooltip>
          <FeatureHeader
            title={t("transfer.lan.title")}
            description={t("transfer.lan.preparingSubtitle", { count: total })}
            back={false}
          />
        </header>
        <Card>
          <div className="flex flex-col items-center gap-4 py-8 text-center">
            <Spinner className="size-6" />
            <p className="font-medium tabular-nums">
              {t("transfer.lan.preparing", { done, total })}
            </p>
            <Meter
              percent={percentDone(done, total)}
              className="w-full max-w-sm"
              aria-label={t("transfer.lan.preparing", { done, total })}
            />
            <p className="text-muted-foreground">{t("transfer.lan.preparingDesc")}</p>
          </div>
        </Card>
      </FeaturePage>
    );
  }

  const now = Date.now();
  const minutes = session ? minutesLeft(session.expiresAt, now) : 1;

  // Receiving from the phone.
  if (session && direction === "receive") {
    // A code past its time no longer admits the phone, so it is not shown as valid.
    const expired = status?.status === "expired" || secondsLeft(session.expiresAt, now) === 0;
    const doneHere = results.length > 0 && received.length === 0;
    return (
      <FeaturePage>
        <FeatureHeader title={t("transfer.receive.title")} onBack={() => endSession(true)} />
        <QrPanel
          direction="receive"
          qrPayload={session.qrPayload}
          onQrError={showQrFailure}
          completed={false}
          completedTitles={[]}
          expired={expired}
          minutes={minutes}
          statusText={
            received.length
              ? t("transfer.receive.received", { count: received.length })
              : results.length
                ? t("transfer.receive.processed", { count: results.length })
                : expired
                  ? t("transfer.lan.expired")
                  : t("transfer.receive.waiting")
          }
          description={expired ? t("transfer.receive.expiredDesc") : t("transfer.receive.subtitle")}
          buttons={
            <>
              {expired && (
                <Button onClick={() => void startReceive(true)}>
                  {t("transfer.receive.renew")}
                </Button>
              )}
              {doneHere ? (
                <Button
                  variant={expired ? "outline" : "default"}
                  icon={Check}
                  onClick={() => endSession(true)}
                >
                  {t("transfer.lan.done")}
                </Button>
              ) : (
                <Button variant="outline" onClick={() => endSession(true)}>
                  {t("common.cancel")}
                </Button>
              )}
            </>
          }
        />
        {resultsBlock}
        <section aria-label={t("transfer.receive.pending", { count: received.length })}>
          <Card className="p-0 py-1">
            <h2 className="flex items-center gap-2 px-5 pt-4 font-medium">
              {t("transfer.receive.pendingTitle")}
              <Badge>{received.length}</Badge>
            </h2>
            {received.length ? (
              <ul className="divide-y">
                {received.map((item, index) => (
                  <ReceivedRow
                    key={item.id}
                    received={item}
                    index={index}
                    onImport={(rowPreview) => confirmReceived(item.id, rowPreview)}
                  />
                ))}
              </ul>
            ) : (
              <p className="px-5 py-6 text-center text-muted-foreground">
                {results.length
                  ? t("transfer.receive.inboxProcessed")
                  : t("transfer.receive.inboxEmpty")}
              </p>
            )}
          </Card>
        </section>
        {target && (
          <ImportDialog
            preview={preview}
            workDir={workDir}
            importing={importing}
            error={dialogError}
            onPickFolder={() => void pickFolder()}
            onImport={() => void runImport()}
            onClose={closeDialog}
          />
        )}
      </FeaturePage>
    );
  }

  // Sending to the phone.
  if (session) {
    const state = status?.status ?? "waiting";
    const count = session.conversationCount ?? sending.length;
    const statusText =
      state === "completed"
        ? t("transfer.lan.completed")
        : state === "transferring"
          ? t("transfer.lan.transferring", {
              done: status?.completed ?? 0,
              total: status?.total ?? count,
            })
          : state === "expired"
            ? t("transfer.lan.expired")
            : t("transfer.lan.waiting");
    return (
      <FeaturePage>
        <FeatureHeader
          title={t("transfer.lan.title")}
          description={
            state === "completed"
              ? t("transfer.lan.preparingSubtitle", { count })
              : t("transfer.lan.subtitle", { count })
          }
          onBack={() => endSession(state !== "completed")}
        />
        <QrPanel
          direction="send"
          qrPayload={session.qrPayload}
          onQrError={showQrFailure}
          completed={state === "completed"}
          completedTitles={sending.map((thread) => thread.title)}
          expired={state === "expired"}
          minutes={minutes}
          statusText={statusText}
          description={
            state === "completed"
              ? t("transfer.lan.completedDesc")
              : state === "expired"
                ? t("transfer.lan.expiredDesc")
                : t("transfer.lan.scanDesc")
          }
          buttons={
            state === "completed" ? (
              <Button icon={Check} onClick={() => endSession()}>
                {t("transfer.lan.done")}
              </Button>
            ) : state === "expired" ? (
              <Button onClick={() => endSession(true)}>{t("transfer.lan.reselect")}</Button>
            ) : (
              <Button variant="outline" onClick={() => endSession(true)}>
                {t("common.cancel")}
              </Button>
            )
          }
        />
      </FeaturePage>
    );
  }

  // Choosing what to export.
  if (selection) {
    const allVisible = visible.length > 0 && visible.every((thread) => selection.has(thread.id));
    const chosen = threads.filter((thread) => selection.has(thread.id));
    const toggle = (ids: string[], on: boolean) =>
      setSelection((current) => {
        const next = new Set(current);
        for (const id of ids) {
          if (on) next.add(id);
          else next.delete(id);
        }
        return next;
      });
    return (
      <FeaturePage>
        <FeatureHeader
          title={t("transfer.selectTitle")}
          description={t("transfer.selectDesc")}
          onBack={() => setSelection(null)}
        />
        <div className="flex flex-wrap items-center gap-3">
          <Checkbox
            checked={allVisible}
            onChange={() =>
              toggle(
                visible.map((thread) => thread.id),
                !allVisible,
              )
            }
          >
            {t("transfer.selectAll")}
          </Checkbox>
          <SearchInput value={search} placeholder={t("transfer.search")} onChange={setSearch} />
          <Button
            variant="outline"
            size="small"
            icon={RefreshCw}
            busy={loading}
            disabled={loading}
            onClick={() => void load()}
          >
            {t("transfer.refresh")}
          </Button>
        </div>
        {error && <Notice>{error}</Notice>}
        {visible.length === 0 ? (
          <Card>
            <p className="py-6 text-center text-muted-foreground">{t("transfer.empty")}</p>
          </Card>
        ) : (
          groups.map((group) => (
            <GroupCard
              key={group.key}
              group={group}
              selected={selection}
              onToggle={(id, on) => toggle([id], on)}
            />
          ))
        )}
        <div className="sticky bottom-4 flex items-center gap-3 rounded-lg border bg-card px-4 py-3 shadow-surface">
          <Tooltip text={t("transfer.sourceSizeHint")}>
            <span className="flex-1 text-sm tabular-nums">
              {t("transfer.selectedSummary", {
                count: chosen.length,
                size: sizeText(chosen.reduce((sum, thread) => sum + thread.bytes, 0)),
              })}
            </span>
          </Tooltip>
          <Button
            disabled={chosen.length === 0 || preparing}
            onClick={() => void startExport(chosen)}
          >
            {t("transfer.next")}
          </Button>
        </div>
      </FeaturePage>
    );
  }

  if (subPage === "cleanup") {
    return (
      <FeaturePage>
        <FeatureHeader
          title={t("transfer.action.cleanup.title")}
          description={t("transfer.action.cleanup.pageDesc")}
          onBack={() => setSubPage("home")}
        />
        <ArchivedChatCleanupView embedded />
      </FeaturePage>
    );
  }

  const exportDesc = loading
    ? t("feature.exportLoading")
    : loadFailed
      ? t("feature.readFailed")
      : threads.length === 0
        ? t("feature.exportEmpty")
        : t("transfer.action.export.desc");
  return (
    <FeaturePage>
      <FeatureHeader title={t("transfer.title")} description={t("transfer.subtitle")} />
      <Card className="divide-y p-0">
        <ActionRow
          icon={Download}
          title={t("transfer.action.import.title")}
          desc={t("transfer.action.import.desc")}
          onClick={() => void startReceive()}
        />
        <ActionRow
          icon={Upload}
          title={t("transfer.action.export.title")}
          desc={exportDesc}
          disabled={loading || loadFailed || threads.length === 0}
          onClick={async () => {
            setError(null);
            setResults([]);
            if (await load()) setSelection(new Set());
          }}
        />
        <ActionRow
          icon={Archive}
          title={t("transfer.action.cleanup.title")}
          desc={t("transfer.action.cleanup.desc")}
          onClick={() => setSubPage("cleanup")}
        />
      </Card>
      <p className="flex items-start gap-2 text-xs text-muted-foreground">
        <ShieldCheck className="mt-px shrink-0 text-success" />
        {t("transfer.privacy")}
      </p>
      {resultsBlock}
    </FeaturePage>
  );
}

function BackButton({ disabled, onClick }: { disabled?: boolean; onClick(): void }) {
  const { t } = useI18n();
  return (
    <Button
      variant="ghost"
      size="small"
      icon={ArrowLeft}
      disabled={disabled}
      onClick={onClick}
      className="-ml-2 px-2"
    >
      {t("common.back")}
    </Button>
  );
}

function ActionRow(props: {
  icon: LucideIcon;
  title: string;
  desc: string;
  disabled?: boolean;
  onClick(): void;
}) {
  const Icon = props.icon;
  return (
    <button
      type="button"
      disabled={props.disabled}
      onClick={props.onClick}
      className="flex w-full items-center gap-4 px-5 py-4 text-left transition-colors hover:bg-accent focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-60"
    >
      <span className="grid size-9 shrink-0 place-items-center rounded-lg bg-primary/10 text-primary">
        <Icon />
      </span>
      <span className="min-w-0 flex-1">
        <span className="block font-medium">{props.title}</span>
        <span className="block text-xs text-muted-foreground">{props.desc}</span>
      </span>
      <ChevronRight className="shrink-0 text-muted-foreground" />
    </button>
  );
}

function GroupCard({
  group,
  selected,
  onToggle,
}: {
  group: ThreadGroup;
  selected: Set<string>;
  onToggle(id: string, on: boolean): void;
}) {
  const name =
    group.kind === "project" && group.projectName
      ? group.projectName
      : group.kind === "temporary"
        ? cleanupText("cleanup.tempGroup")
        : (group.displayCwd ?? cleanupText("cleanup.unknownProject"));
  return (
    <Card className="space-y-3">
      <div className="flex flex-wrap items-center gap-2">
        <Folder className="text-muted-foreground" />
        <span className="font-medium">{name}</span>
        {group.kind === "project" && group.projectName && group.displayCwd && (
          <span className="truncate text-xs text-muted-foreground">{group.displayCwd}</span>
        )}
        {group.kind === "temporary" && (
          <Tooltip text={cleanupText("cleanup.tempDir.hint")}>
            <Badge tabIndex={0}>{cleanupText("cleanup.tempDir")}</Badge>
          </Tooltip>
        )}
        <span className="ml-auto text-xs tabular-nums text-muted-foreground">
          {sizeText(group.totalBytes)} ·{" "}
          {cleanupText("cleanup.nSessions", { n: group.threads.length })}
        </span>
      </div>
      <ul className="space-y-2">
        {group.threads.map((thread) => (
          <li key={thread.id} className={cn("rounded-md px-1")}>
            <Checkbox checked={selected.has(thread.id)} onChange={(on) => onToggle(thread.id, on)}>
              <span className="block truncate">{thread.title}</span>
              <span className="block text-xs tabular-nums text-muted-foreground">
                {dateText(thread.updatedAt)} · {sizeText(thread.bytes)}
              </span>
            </Checkbox>
          </li>
        ))}
      </ul>
    </Card>
  );
}

/** What the imports of this visit did. */
function ImportResults({ results, notice }: { results: ImportResult[]; notice: ReactNode }) {
  const { t } = useI18n();
  const label = (outcome: ImportResult["outcome"]) => t(`transfer.outcome.${outcome}`);
  return (
    <>
      {results.length > 0 && (
        <section aria-label={t("transfer.results")}>
          <Card className="space-y-3">
            <h2 className="font-medium">{t("transfer.results")}</h2>
            <p role="status" className="text-xs text-muted-foreground">
              {outcomeSummary(results, label)}
            </p>
            <ul className="space-y-2">
              {results.map((result, index) => (
                <li key={index} className="rounded-md border px-3 py-2">
                  <p className="flex flex-wrap items-center gap-2">
                    <span className="font-medium">{result.title}</span>
                    <span
                      className={cn(
                        "text-xs",
                        result.outcome === "unsupported" ? "text-warning" : "text-success",
                      )}
                    >
                      {label(result.outcome)}
                    </span>
                  </p>
                  <p className="text-xs text-muted-foreground">
                    {t(`transfer.outcome.${result.outcome}.detail`)}
                  </p>
                </li>
              ))}
            </ul>
          </Card>
        </section>
      )}
      {notice}
    </>
  );
}
