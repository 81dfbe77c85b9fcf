import { FolderOpen, Inbox } from "lucide-react";
import { useEffect, useState } from "react";
import { Button, ModalDialog, Notice } from "@/controls";
import { reportFailure } from "@/frame/service/reports";
import { chatTransferApi, type ImportPreview, type ReceivedPackage } from "./commands";
import { useI18n } from "./texts";
import { sizeText } from "./transfer";

/** One package that the phone sent; its preview is asked for once. */
export function ReceivedRow({
  received,
  index,
  onImport,
}: {
  received: ReceivedPackage;
  index: number;
  onImport(preview: ImportPreview | null): void;
}) {
  const { t } = useI18n();
  const [loading, setLoading] = useState(true);
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  useEffect(() => {
    let live = true;
    chatTransferApi
      .previewReceived(received.id)
      .then((answer) => live && setPreview(answer))
      .catch((failure) => reportFailure(failure, { path: "chatTransfer.previewReceived" }))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [received.id]);
  return (
    <li className="flex items-center gap-3 px-5 py-3">
      <Inbox className="shrink-0 text-muted-foreground" />
      <div className="min-w-0 flex-1">
        <p className="truncate font-medium" title={preview?.title || undefined}>
          {preview?.title || t("transfer.receive.untitled", { index: index + 1 })}
        </p>
        <p className="text-xs tabular-nums text-muted-foreground">{sizeText(received.bytes)}</p>
      </div>
      <Button size="small" disabled={loading} onClick={() => onImport(preview)}>
        {t("transfer.receive.importOne")}
      </Button>
    </li>
  );
}

/** What the import will do, and the folder that the chat will work in. */
export function ImportDialog({
  preview,
  workDir,
  importing,
  error,
  onPickFolder,
  onImport,
  onClose,
}: {
  preview: ImportPreview | null;
  workDir: string;
  importing: boolean;
  error: string | null;
  onPickFolder(): void;
  onImport(): void;
  onClose(): void;
}) {
  const { t } = useI18n();
  const project = preview?.projectName;
  const projectNote = !project
    ? null
    : preview.matchKind === "candidate"
      ? t("transfer.import.projectCandidate", { name: project })
      : preview.matchedProjectName && preview.suggestedWorkDirExists
        ? t("transfer.import.projectMatched", { name: project })
        : preview.matchedProjectName
          ? t("transfer.import.projectMatchedNoDir", { name: project })
          : t("transfer.import.projectUnmatched", { name: project });
  return (
    <ModalDialog
      title={t("transfer.import.confirmTitle")}
      description={t("transfer.import.confirmDesc")}
      dismissDisabled={importing}
      onClose={onClose}
      actions={
        <>
          <Button variant="outline" disabled={importing} onClick={onClose}>
            {t("common.cancel")}
          </Button>
          <Button busy={importing} disabled={importing || !workDir} onClick={onImport}>
            {importing ? t("transfer.processing") : t("transfer.import")}
          </Button>
        </>
      }
    >
      {preview?.title && <p className="font-medium">{preview.title}</p>}
      {projectNote && <p className="text-muted-foreground">{projectNote}</p>}
      <div className="space-y-2 rounded-lg border p-4">
        <p className="font-medium">{t("transfer.import.workDirTitle")}</p>
        <p className="text-xs text-muted-foreground">{t("transfer.import.workDirDesc")}</p>
        <div className="flex flex-wrap items-center gap-3">
          <Button
            variant="outline"
            size="small"
            icon={FolderOpen}
            disabled={importing}
            onClick={onPickFolder}
            data-autofocus
          >
            {t("transfer.import.workDirPick")}
          </Button>
          <span className="min-w-0 break-all font-mono text-xs">
            {workDir || (
              <span className="font-sans text-muted-foreground">
                {t("transfer.import.workDirEmpty")}
              </span>
            )}
          </span>
        </div>
      </div>
      <div className="space-y-1 text-xs text-muted-foreground">
        <p>{t("transfer.import.willDo")}</p>
        <p>{t("transfer.import.wontDo")}</p>
        <p>{t("transfer.import.filesDiffer")}</p>
      </div>
      {error && <Notice>{error}</Notice>}
    </ModalDialog>
  );
}
