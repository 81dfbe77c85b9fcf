import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { Button, ModalDialog, Notice } from "@/controls";
import { invoke } from "@/frame/bridge";
import { queryClient } from "@/frame/queryClient";
import { isCancellation, operationGuard } from "@/frame/operations";
import { reportFailure } from "@/frame/service";
import { GatewayApi } from "@/features/gateway/commands";
import { CODEX_APP_NAME, CONFIG_SNAPSHOT_KEY } from "../commands";
import { openRestartPrompt } from "../CodexRestartDialog";
import { useCodexHost } from "../host";
import { markRestartNeeded, useRestartNeeded } from "../restartNotice";
import {
  type NoticeEntry,
  type TransportNotice as NoticeRecord,
  transportNotice,
} from "./noticeStore";
import { useI18n } from "./texts";

const WATCH_MS = 15_000;

const readNotice = () => invoke<NoticeRecord | null>("read_codex_transport_notice");

/** Reads the notice now, on focus and visibility, every 15 s while visible, and on a gate. */
function useNoticeWatch() {
  useEffect(() => {
    let reading = false;
    const read = async () => {
      if (reading) return;
      reading = true;
      try {
        const notice = await readNotice();
        transportNotice.record(notice);
        if (notice && !notice.websocketEnabled && notice.requestRejected) markRestartNeeded();
      } catch (error) {
        reportFailure(error, { path: "transport.read" });
      } finally {
        reading = false;
      }
    };
    const whenVisible = () => document.visibilityState === "visible" && void read();
    void read();
    const timer = setInterval(whenVisible, WATCH_MS);
    window.addEventListener("focus", read);
    document.addEventListener("visibilitychange", whenVisible);
    const stopGate = GatewayApi.onGate((event) => {
      if (event.code === "http_transport_required") void read();
    });
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", read);
      document.removeEventListener("visibilitychange", whenVisible);
      stopGate();
      transportNotice.clear();
    };
  }, []);

  // Codex was restarted: the saved repair has taken effect.
  const restartNeeded = useRestartNeeded();
  const stage = useStore(transportNotice.store, (state) => state.entry?.stage);
  useEffect(() => {
    if (stage === "restart" && !restartNeeded) transportNotice.clear();
  }, [stage, restartNeeded]);
}

/** Whether the dialog may show: the window is seen and no other dialog is on screen. */
function useMayShow(open: boolean) {
  const [may, setMay] = useState(false);
  useEffect(() => {
    if (!open) return setMay(false);
    if (may) return;
    const check = () =>
      setMay(document.visibilityState === "visible" && !document.querySelector("[role='dialog']"));
    check();
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true });
    document.addEventListener("visibilitychange", check);
    return () => {
      observer.disconnect();
      document.removeEventListener("visibilitychange", check);
    };
  }, [open, may]);
  return may;
}

/** Mounted while the service switch is on. */
export function TransportNotice() {
  useNoticeWatch();
  const entry = useStore(transportNotice.store, (state) => state.entry);
  const shown = useMayShow(entry?.open === true);
  if (!entry || !entry.open || !shown) return null;
  // Each showing starts afresh: an earlier failure to save is not told again.
  return <NoticeDialog entry={entry} />;
}

function NoticeDialog({ entry }: { entry: NoticeEntry }) {
  const { t } = useI18n();
  const cli = useCodexHost((resolution) => resolution.host) === "cli";
  const app = cli ? "Codex CLI" : CODEX_APP_NAME;
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const { notice, stage } = entry;

  async function repair() {
    setSaving(true);
    setFailed(false);
    // In line with the service's own writes, so that a start or stop cannot cross the repair.
    const token = operationGuard.capture();
    try {
      await token.write(() =>
        invoke("repair_codex_http_transport", {
          expectedHash: notice.expectedHash,
          providerId: notice.providerId,
          generation: notice.generation,
        }),
      );
      markRestartNeeded();
      transportNotice.saved(notice);
      void queryClient.invalidateQueries({ queryKey: CONFIG_SNAPSHOT_KEY });
    } catch (error) {
      if (isCancellation(error)) return;
      reportFailure(error, { path: "transport.repair" });
      setFailed(true);
      try {
        const notice = await readNotice();
        if (token.isCurrent()) transportNotice.record(notice);
      } catch (reread) {
        reportFailure(reread, { path: "transport.reread" });
      }
    } finally {
      setSaving(false);
    }
  }

  return (
    <ModalDialog
      title={stage === "repair" ? t("transport.repairTitle") : t("transport.restartTitle", { app })}
      description={
        stage === "repair"
          ? t("transport.repairText")
          : cli
            ? t("transport.restartCli")
            : t("transport.restartApp", { app })
      }
      dismissDisabled={saving}
      onClose={() => transportNotice.dismiss()}
      actions={
        <>
          <Button variant="outline" disabled={saving} onClick={() => transportNotice.dismiss()}>
            {t("transport.later")}
          </Button>
          {stage === "repair" && (
            <Button busy={saving} data-autofocus onClick={() => void repair()}>
              {saving ? t("transport.saving") : t("transport.repair")}
            </Button>
          )}
          {stage === "restart" && !cli && (
            <Button
              data-autofocus
              onClick={() => {
                transportNotice.dismiss();
                openRestartPrompt();
              }}
            >
              {t("transport.restart", { app })}
            </Button>
          )}
        </>
      }
    >
      <div className="space-y-1 rounded-md border border-border p-3 text-xs">
        <p>{t("transport.provider", { name: notice.providerName })}</p>
        <p>{stage === "repair" ? t("transport.repairWay") : t("transport.restartWay")}</p>
      </div>
      {failed && <Notice tone="error">{t("transport.saveFailed")}</Notice>}
    </ModalDialog>
  );
}

/** For the service card: brings a put-off repair back, for as long as one is due. */
export function TransportAdjustButton() {
  const { t } = useI18n();
  const due = useStore(transportNotice.store, (state) => state.entry?.stage === "repair");
  if (!due) return null;
  return (
    <Button
      variant="outline"
      size="small"
      className="w-full"
      onClick={() => transportNotice.reopen()}
    >
      {t("transport.repair")}
    </Button>
  );
}
