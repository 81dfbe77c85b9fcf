import { isRecord, storedJson, storedText } from "@/frame/storage";

/** The folders in which the Codex CLI was opened, in first-use order. */
export interface FolderHistory {
  directories: string[];
  lastDirectory: string | null;
}

const EMPTY: FolderHistory = { directories: [], lastDirectory: null };

function decodeHistory(value: unknown): FolderHistory {
  if (!isRecord(value) || !Array.isArray(value.directories)) return EMPTY;
  const directories = [
    ...new Set(
      value.directories.filter(
        (entry): entry is string => typeof entry === "string" && entry.trim() !== "",
      ),
    ),
  ];
  const last = value.lastDirectory;
  return {
    directories,
    lastDirectory: typeof last === "string" && directories.includes(last) ? last : null,
  };
}

export const folderHistory = storedJson("pelmora.codexCliDirectories", decodeHistory);
export const chosenTerminal = storedText("pelmora.codexTerminal");

/** The history after a successful launch in `folder`. */
export function rememberFolder(history: FolderHistory, folder: string): FolderHistory {
  const directories = history.directories.includes(folder)
    ? history.directories
    : [...history.directories, folder];
  return { directories, lastDirectory: folder };
}

/** The folders to offer: the history, and a just-picked folder that is not in it yet. */
export function offeredFolders(history: FolderHistory, picked: string | null): string[] {
  return picked && !history.directories.includes(picked)
    ? [...history.directories, picked]
    : history.directories;
}

/** The folder that takes the focus first. */
export function defaultFolder(history: FolderHistory, picked: string | null): string | null {
  return picked ?? history.lastDirectory ?? history.directories[0] ?? null;
}

/** The folder's last segment, for its title. */
export function folderName(folder: string): string {
  const trimmed = folder.replace(/[\\/]+$/, "");
  const parts = trimmed.split(/[\\/]/);
  return parts[parts.length - 1] || trimmed || folder;
}

export type LaunchFailure =
  "terminalGone" | "folderGone" | "bridgeRequired" | "untrusted" | "unconfirmed" | "other";

/** What a failed `open_codex_cli` means for the dialog. */
export function launchFailure(error: unknown): LaunchFailure {
  switch (error) {
    case "terminal_missing":
      return "terminalGone";
    case "directory_unavailable":
      return "folderGone";
    case "vscode_bridge_required":
      return "bridgeRequired";
    case "vscode_workspace_untrusted":
      return "untrusted";
    case "vscode_launch_unconfirmed":
      return "unconfirmed";
    default:
      return "other";
  }
}
