import { invoke, listen } from "@/frame/bridge";
import type { ArchiveDeletion, ArchiveScan } from "./archive";

/** How far a deletion has come. */
export interface CleanupProgress {
  stage: "progress" | "done";
  done: number;
  total: number;
  freedBytes: number;
}

/** The archived chats, by folder, and whether Codex is there to delete them. */
export const scanCodexArchives = () => invoke<ArchiveScan>("scan_codex_archives");

/** Codex deletes the chats one by one; the answer says how far it got. */
export const deleteCodexArchives = (ids: readonly string[]) =>
  invoke<ArchiveDeletion>("delete_codex_archives", { ids });

/** The deletion stops before its next chat. */
export const cancelCodexCleanup = () => invoke<null>("cancel_codex_cleanup");

export const onCleanupProgress = (handler: (progress: CleanupProgress) => void) =>
  listen<CleanupProgress>("codex-cleanup", handler);
