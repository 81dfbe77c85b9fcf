import { useEffect, useRef, useState } from "react";
import { dialogs } from "@/frame/bridge";
import { reportFailure } from "@/frame/service/reports";
import { chatTransferApi, type ImportPreview, type ImportResult } from "./commands";
import { useI18n } from "./texts";

interface ImportTarget {
  kind: "importReceived";
  uploadId: string;
}

interface Callbacks {
  /** Called as the dialog opens for a package. */
  onOpen(): void;
  /** Called once a package is imported, with what the import did. */
  onImported(uploadId: string, result: ImportResult): void;
}

/** The dialog that imports one package that the phone sent, into the folder the user picks. */
export function useImportDialog({ onOpen, onImported }: Callbacks) {
  const { t } = useI18n();
  const [target, setTarget] = useState<ImportTarget | null>(null);
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [workDir, setWorkDir] = useState("");
  const [importing, setImporting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  function openFor(uploadId: string, rowPreview: ImportPreview | null) {
    onOpen();
    setError(null);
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
      setError(reportFailure(failure, { path: "chatTransfer.workDirDialog" }));
    }
  }

  function close() {
    if (importing) return;
    setTarget(null);
    setWorkDir("");
    setPreview(null);
    setError(null);
  }

  async function runImport() {
    if (!target || !workDir) return;
    setImporting(true);
    setError(null);
    try {
      const result = await chatTransferApi.importReceived(target.uploadId, workDir);
      if (!mounted.current) return;
      setTarget(null);
      setWorkDir("");
      setPreview(null);
      onImported(target.uploadId, result);
    } catch (failure) {
      if (mounted.current) {
        setError(reportFailure(failure, { path: `chatTransfer.${target.kind}` }));
      }
    } finally {
      if (mounted.current) setImporting(false);
    }
  }

  return {
    isOpen: target !== null,
    preview,
    workDir,
    importing,
    error,
    openFor,
    pickFolder,
    close,
    runImport,
  };
}

export type ImportDialogState = ReturnType<typeof useImportDialog>;
