import { invoke, listen } from "@/frame/bridge";

/** A local Codex chat that can be sent, with the folder or project it is grouped under. */
export interface TransferThread {
  id: string;
  title: string;
  preview: string;
  updatedAt: number;
  recencyAt: number;
  bytes: number;
  groupCwd: string | null;
  groupDisplayCwd: string | null;
  /** "project" and "temporary" are told apart; any other kind is shown by its folder. */
  groupKind: string;
  projectName: string | null;
  projectOrder: number | null;
}

/** A send or receive session, as the phone learns it from the QR code. */
export interface TransferSession {
  sessionId: string;
  qrPayload: string;
  expiresAt: number;
  conversationCount?: number;
  totalBytes?: number;
}

export interface TransferStatus {
  status: "waiting" | "transferring" | "completed" | "expired";
  completed?: number;
  total?: number;
  expiresAt?: number;
}

export interface PrepareProgress {
  done: number;
  total: number;
}

export interface ReceivedPackage {
  id: string;
  bytes: number;
}

export interface ImportPreview {
  title: string;
  projectName: string | null;
  matchedProjectName: string | null;
  matchKind: string;
  suggestedWorkDir: string | null;
  suggestedWorkDirExists: boolean;
}

export type ImportOutcome =
  | "added"
  | "unchanged"
  | "updated"
  | "newer_kept"
  | "branch_created"
  | "separate_copy"
  | "unsupported";

export interface ImportResult {
  title: string;
  outcome: ImportOutcome;
  snapshotId: string;
}

export const chatTransferApi = {
  list: () => invoke<TransferThread[]>("list_codex_transfer_threads"),
  startLan: (threadIds: string[], accountId: string) =>
    invoke<TransferSession>("start_codex_chat_transfer", { threadIds, accountId }),
  lanStatus: (sessionId: string) =>
    invoke<TransferStatus>("codex_chat_transfer_status", { sessionId }),
  cancelLan: (sessionId: string) => invoke<boolean>("cancel_codex_chat_transfer", { sessionId }),
  previewReceived: (uploadId: string) =>
    invoke<ImportPreview>("preview_received_chatpack", { uploadId }),
  startReceive: (accountId: string) =>
    invoke<TransferSession>("start_codex_chat_receive", { accountId }),
  importReceived: (uploadId: string, workDir: string) =>
    invoke<ImportResult>("import_received_chatpack", { uploadId, workDir }),
};

export const onPrepareProgress = (handler: (progress: PrepareProgress) => void) =>
  listen<PrepareProgress>("codex-chat-transfer-prepare", handler);

export const onPackageReceived = (handler: (received: ReceivedPackage) => void) =>
  listen<ReceivedPackage>("codex-chat-transfer-received", handler);
