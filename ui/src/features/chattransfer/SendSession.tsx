import { Check } from "lucide-react";
import { Button, FeatureHeader, FeaturePage, Notice } from "@/controls";
import type { TransferSession, TransferStatus, TransferThread } from "./commands";
import { QrPanel } from "./QrPanel";
import { useI18n } from "./texts";
import { minutesLeft } from "./transfer";

/** The code that the phone scans to take the chosen chats, and how far it has got. */
export function SendSession({
  session,
  status,
  sending,
  error,
  onQrError,
  onEnd,
}: {
  session: TransferSession;
  status: TransferStatus | null;
  sending: TransferThread[];
  /** What could not be read or drawn while the session is open. */
  error: string | null;
  onQrError(failure: unknown): void;
  /** Ends the session; `reselect` goes back to the choice with the same chats. */
  onEnd(reselect?: boolean): void;
}) {
  const { t } = useI18n();
  const minutes = minutesLeft(session.expiresAt, Date.now());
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
        onBack={() => onEnd(state !== "completed")}
      />
      <QrPanel
        direction="send"
        qrPayload={session.qrPayload}
        onQrError={onQrError}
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
            <Button icon={Check} onClick={() => onEnd()}>
              {t("transfer.lan.done")}
            </Button>
          ) : state === "expired" ? (
            <Button onClick={() => onEnd(true)}>{t("transfer.lan.reselect")}</Button>
          ) : (
            <Button variant="outline" onClick={() => onEnd(true)}>
              {t("common.cancel")}
            </Button>
          )
        }
      />
      {error && <Notice>{error}</Notice>}
    </FeaturePage>
  );
}
