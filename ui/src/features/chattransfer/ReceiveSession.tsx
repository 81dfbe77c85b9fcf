import { Check } from "lucide-react";
import type { ReactNode } from "react";
import { Badge, Button, Card, FeatureHeader, FeaturePage } from "@/controls";
import type { ImportResult, ReceivedPackage, TransferSession, TransferStatus } from "./commands";
import { ImportDialog, ReceivedRow } from "./ImportDialog";
import { QrPanel } from "./QrPanel";
import { useI18n } from "./texts";
import { minutesLeft, secondsLeft } from "./transfer";
import type { ImportDialogState } from "./useImportDialog";

/** The code that the phone sends its chats to, and the packages that it has sent so far. */
export function ReceiveSession({
  session,
  status,
  received,
  results,
  resultsBlock,
  dialog,
  onQrError,
  onRenew,
  onEnd,
}: {
  session: TransferSession;
  status: TransferStatus | null;
  received: ReceivedPackage[];
  results: ImportResult[];
  /** What this visit imported, with the page's error. */
  resultsBlock: ReactNode;
  dialog: ImportDialogState;
  onQrError(failure: unknown): void;
  onRenew(): void;
  onEnd(): void;
}) {
  const { t } = useI18n();
  const now = Date.now();
  // A code past its time no longer admits the phone, so it is not shown as valid.
  const expired = status?.status === "expired" || secondsLeft(session.expiresAt, now) === 0;
  const doneHere = results.length > 0 && received.length === 0;
  return (
    <FeaturePage>
      <FeatureHeader title={t("transfer.receive.title")} onBack={onEnd} />
      <QrPanel
        direction="receive"
        qrPayload={session.qrPayload}
        onQrError={onQrError}
        completed={false}
        completedTitles={[]}
        expired={expired}
        minutes={minutesLeft(session.expiresAt, now)}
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
            {/* A new code ends this session, and the chats still waiting here with it. */}
            {expired && received.length === 0 && (
              <Button onClick={onRenew}>{t("transfer.receive.renew")}</Button>
            )}
            {doneHere ? (
              <Button variant={expired ? "outline" : "default"} icon={Check} onClick={onEnd}>
                {t("transfer.lan.done")}
              </Button>
            ) : (
              <Button variant="outline" onClick={onEnd}>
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
                  onImport={(rowPreview) => dialog.openFor(item.id, rowPreview)}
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
      {dialog.isOpen && (
        <ImportDialog
          preview={dialog.preview}
          workDir={dialog.workDir}
          importing={dialog.importing}
          error={dialog.error}
          onPickFolder={() => void dialog.pickFolder()}
          onImport={() => void dialog.runImport()}
          onClose={dialog.close}
        />
      )}
    </FeaturePage>
  );
}
