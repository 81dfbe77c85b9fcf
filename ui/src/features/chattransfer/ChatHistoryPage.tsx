import {
  Archive,
  ChevronRight,
  Download,
  type LucideIcon,
  ShieldCheck,
  Upload,
} from "lucide-react";
import { Card, FeatureHeader, FeaturePage, Notice, ReadFailedNotice } from "@/controls";
import { ArchivedChatCleanupView } from "@/features/cleanup/ArchivedChatCleanupView";
import { navigation, useFeatureDraft } from "@/frame/navigation";
import { ExportPreparing } from "./ExportPreparing";
import { ExportSelection } from "./ExportSelection";
import { ImportResults } from "./ImportResults";
import { ReceiveSession } from "./ReceiveSession";
import { SendSession } from "./SendSession";
import { useI18n } from "./texts";
import { useChatTransfer } from "./useChatTransfer";
import { useImportDialog } from "./useImportDialog";

/** Import chats from the phone, export chats to it, and clean up archived ones. */
export function ChatHistoryPage({ accountId }: { accountId: string }) {
  const { t } = useI18n();
  const transfer = useChatTransfer(accountId);
  const dialog = useImportDialog({
    onOpen: () => transfer.setError(null),
    onImported: transfer.imported,
  });
  const { threads, loading, loadFailed, error, session, selection } = transfer;
  useFeatureDraft(false, dialog.importing || transfer.preparing || transfer.sessionOpen);

  const resultsBlock = (
    <ImportResults
      results={transfer.results}
      notice={
        dialog.isOpen ? null : loadFailed ? (
          <ReadFailedNotice message={error ?? undefined} onRetry={() => void transfer.load()} />
        ) : error ? (
          <Notice>{error}</Notice>
        ) : null
      }
    />
  );

  if (transfer.preparing && !session) {
    return (
      <ExportPreparing done={transfer.progress?.done ?? 0} total={transfer.progress?.total ?? 0} />
    );
  }

  if (session && transfer.direction === "receive") {
    return (
      <ReceiveSession
        session={session}
        status={transfer.status}
        received={transfer.received}
        results={transfer.results}
        resultsBlock={resultsBlock}
        dialog={dialog}
        onQrError={transfer.showQrFailure}
        onRenew={() => void transfer.startReceive(true)}
        onEnd={() => transfer.endSession(true)}
      />
    );
  }

  if (session) {
    return (
      <SendSession
        session={session}
        status={transfer.status}
        sending={transfer.sending}
        error={error}
        onQrError={transfer.showQrFailure}
        onEnd={transfer.endSession}
      />
    );
  }

  if (selection) return <ExportSelection transfer={transfer} selection={selection} />;

  if (transfer.subPage === "cleanup") {
    return (
      <FeaturePage>
        <FeatureHeader
          title={t("transfer.action.cleanup.title")}
          description={t("transfer.action.cleanup.pageDesc")}
          onBack={() => navigation.mayLeavePage() && transfer.setSubPage("home")}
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
          onClick={() => void transfer.startReceive()}
        />
        <ActionRow
          icon={Upload}
          title={t("transfer.action.export.title")}
          desc={exportDesc}
          disabled={loading || loadFailed || threads.length === 0}
          onClick={() => void transfer.chooseExport()}
        />
        <ActionRow
          icon={Archive}
          title={t("transfer.action.cleanup.title")}
          desc={t("transfer.action.cleanup.desc")}
          onClick={() => transfer.setSubPage("cleanup")}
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
