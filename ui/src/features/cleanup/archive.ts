// The rules by which archived Codex chats are listed, filtered, sized and judged for deletion.

import { formatLongDateTime } from "@/frame/dates";

export type MemoryState = "merged" | "pending" | "unknown" | (string & {});

export interface ArchivedSession {
  id: string;
  title: string | null;
  bytes: number;
  lastActiveMs: number;
  /** Whether the chat has gone into Codex's long-term memory; other values: not extracted. */
  memory: MemoryState;
}

export type GroupKind = "project" | "temporary" | "folder" | "unknown" | (string & {});

export interface SessionGroup {
  /** "project" for a folder of a project; the others are Codex's scratch area, a plain folder, or none. */
  kind: GroupKind;
  cwd: string | null;
  projectName: string | null;
  /** The folder with the home written "~". */
  displayCwd: string | null;
  /** The folder is still there. */
  exists?: boolean;
  sessions: ArchivedSession[];
  totalBytes: number;
}

/** Whether Codex is there, recent enough, to delete archived chats. */
export interface ArchiveEnv {
  ready: boolean;
  codexBin: string | null;
  /** The program found is the one inside the ChatGPT app. */
  codexBundled: boolean;
  codexVersion: string | null;
  versionOk: boolean;
  minVersion: string;
  archiveDir: string;
  archiveReadable: boolean;
  notice: string | null;
}

export interface ArchiveScan {
  projects: SessionGroup[];
  totalBytes: number;
  totalCount: number;
  env: ArchiveEnv | null;
}

export interface ArchiveFailure {
  id: string;
  message: string;
  detail: string;
  /** The chat's file is gone, though Codex reported a failure. */
  fileGone: boolean;
}

export interface ArchiveDeletion {
  deleted: number;
  deletedIds: string[];
  freedBytes: number;
  cancelled: boolean;
  failed: ArchiveFailure | null;
}

const KB = 1024;

export function sizeText(bytes: number): string {
  if (bytes <= 0) return "0 B";
  if (bytes < KB) return `${bytes} B`;
  if (bytes < KB ** 2) return `${(bytes / KB).toFixed(0)} KB`;
  if (bytes < KB ** 3) return `${(bytes / KB ** 2).toFixed(0)} MB`;
  return `${(bytes / KB ** 3).toFixed(2)} GB`;
}

export const dateText = (ms: number) => formatLongDateTime(ms);

/** The folders that the filter list offers. */
export const projectGroups = (groups: SessionGroup[]) =>
  groups.filter((group) => group.kind === "project" && !!group.cwd);

/** "all" (or none), "p:" and a folder, or "k:" and a kind. */
export function filterGroups(groups: SessionGroup[], filter: string | null): SessionGroup[] {
  if (!filter || filter === "all") return groups;
  if (filter.startsWith("p:")) {
    const cwd = filter.slice(2);
    return groups.filter((group) => group.kind === "project" && group.cwd === cwd);
  }
  if (filter.startsWith("k:")) return groups.filter((group) => group.kind === filter.slice(2));
  return groups;
}

const sumBytes = (sessions: ArchivedSession[]) =>
  sessions.reduce((total, session) => total + session.bytes, 0);

/** A group whose name or folder matches stays whole; otherwise only its matching chats stay. */
export function searchGroups(groups: SessionGroup[], query: string): SessionGroup[] {
  const text = query.trim().toLowerCase();
  if (!text) return groups;
  return groups.flatMap((group) => {
    const name = `${group.projectName ?? ""} ${group.displayCwd ?? ""}`;
    if (name.toLowerCase().includes(text)) return [group];
    const sessions = group.sessions.filter((session) =>
      (session.title ?? "").toLowerCase().includes(text),
    );
    return sessions.length ? [{ ...group, sessions, totalBytes: sumBytes(sessions) }] : [];
  });
}

const newest = (group: SessionGroup) =>
  Math.max(-Infinity, ...group.sessions.map((session) => session.lastActiveMs));

const nameOf = (group: SessionGroup) =>
  group.projectName || (group.displayCwd ?? "").split(/[/\\]/).filter(Boolean).pop() || "";

const collator = new Intl.Collator("zh-CN");

export type ArchiveSort = "recent" | "name" | "size";

export function sortGroups(groups: SessionGroup[], sort: ArchiveSort | string): SessionGroup[] {
  const sorted = [...groups];
  if (sort === "recent") sorted.sort((a, b) => newest(b) - newest(a));
  else if (sort === "name") {
    sorted.sort(
      (a, b) =>
        collator.compare(nameOf(a), nameOf(b)) ||
        collator.compare(a.displayCwd ?? "", b.displayCwd ?? ""),
    );
  } else sorted.sort((a, b) => b.totalBytes - a.totalBytes);
  return sorted;
}

/** The scan as it is after a deletion. */
export function withoutDeleted(scan: ArchiveScan, deletedIds: readonly string[]): ArchiveScan {
  const gone = new Set(deletedIds);
  const projects = scan.projects.flatMap((group) => {
    const sessions = group.sessions.filter((session) => !gone.has(session.id));
    if (!sessions.length) return [];
    return [
      sessions.length === group.sessions.length
        ? group
        : { ...group, sessions, totalBytes: sumBytes(sessions) },
    ];
  });
  return {
    ...scan,
    projects,
    totalCount: projects.reduce((count, group) => count + group.sessions.length, 0),
    totalBytes: projects.reduce((total, group) => total + group.totalBytes, 0),
  };
}

export type MemoryTone = "warn" | "unknown" | "neutral" | "safe";

/** What deleting these chats does to what Codex remembers. */
export function memoryVerdict(sessions: ArchivedSession[]): { tone: MemoryTone; text: string } {
  const count = (state: string) => sessions.filter((session) => session.memory === state).length;
  const pending = count("pending");
  const merged = count("merged");
  if (pending) {
    return {
      tone: "warn",
      text: `其中 ${pending} 条的内容尚未并入长期记忆,删除后这部分将不会再进入当前工具的记忆。`,
    };
  }
  if (count("unknown")) return { tone: "unknown", text: "暂时无法确认对当前工具记忆的影响。" };
  if (!merged) {
    return {
      tone: "neutral",
      text: "这些聊天尚未提取记忆,删除后它们的内容将不会再进入当前工具的记忆。",
    };
  }
  if (merged < sessions.length) {
    return {
      tone: "neutral",
      text: `其中 ${merged} 条已并入当前工具的长期记忆,删除不会让它忘掉;其余尚未提取,删除后将不会再进入记忆。`,
    };
  }
  return { tone: "safe", text: "这些内容已并入当前工具的长期记忆,删除不会让它忘掉。" };
}

/** A name in the confirmation: at most 40 characters, then "...". */
export function confirmationName(label: string): string {
  const characters = [...label.trim()];
  return characters.length > 40 ? `${characters.slice(0, 40).join("")}...` : characters.join("");
}

/** The chats of a target, and their size. */
export const sizeOf = (sessions: readonly ArchivedSession[]) => sumBytes([...sessions]);
