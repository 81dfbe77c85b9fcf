import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { reportFailure } from "@/frame/service/reports";
import {
  chatTransferApi,
  type ImportResult,
  onPackageReceived,
  onPrepareProgress,
  type PrepareProgress,
  type ReceivedPackage,
  type TransferSession,
  type TransferStatus,
  type TransferThread,
} from "./commands";
import { groupThreads } from "./transfer";

export type Direction = "send" | "receive";

/**
 * What the chat history page works on: the chats that can be sent, the one session with the
 * phone (an export or a receive), what the phone sent, and what this visit imported.
 */
export function useChatTransfer(accountId: string) {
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
  const [subPage, setSubPage] = useState<"home" | "cleanup">("home");
  const startInFlight = useRef(false);
  const mounted = useRef(true);

  const sessionOpen =
    session !== null &&
    (direction === "receive" || (status?.status !== "completed" && status?.status !== "expired"));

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

  // The answers also re-render the panel each second, which counts the time left down. A send
  // that the phone completed stays completed: once its code has run out the back end answers
  // "expired" for every session, and the page would then ask for the chats to be sent again.
  const sessionId = session?.sessionId;
  useEffect(() => {
    if (!sessionId) return;
    const poll = () =>
      chatTransferApi.lanStatus(sessionId).then(
        (answer) =>
          mounted.current &&
          setStatus((current) => (current?.status === "completed" ? current : answer)),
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

  /** Opens the choice of chats to export, with the list read anew. */
  async function chooseExport() {
    setError(null);
    setResults([]);
    if (await load()) setSelection(new Set());
  }

  /** Takes a package that the phone sent off the list, with what its import did. */
  function imported(uploadId: string, result: ImportResult) {
    setReceived((current) => current.filter((item) => item.id !== uploadId));
    setResults((current) => [...current, result]);
    setSubPage("home");
    void load();
  }

  return {
    threads,
    loading,
    loadFailed,
    error,
    setError,
    search,
    setSearch,
    selection,
    setSelection,
    groups,
    visible,
    sending,
    preparing,
    progress,
    session,
    direction,
    status,
    sessionOpen,
    received,
    results,
    subPage,
    setSubPage,
    load,
    showQrFailure,
    startExport,
    endSession,
    startReceive,
    chooseExport,
    imported,
  };
}

export type ChatTransfer = ReturnType<typeof useChatTransfer>;
