// Which announcements the user has opened, kept on this machine.

import type { Announcement } from "@/frame/service";
import { storedJson } from "@/frame/storage";

const LIMIT = 200;

const stored = storedJson<string[]>("pelmora.announcements.read.v1", (value) =>
  Array.isArray(value) ? value.filter((key): key is string => typeof key === "string") : [],
);

/** A re-published announcement gets a new key, so it counts as unread again. */
export const readKey = (announcement: Pick<Announcement, "id" | "publishedAt">) =>
  `${announcement.id}:${announcement.publishedAt}`;

export const readKeys = (): string[] => stored.read();

/** Puts `key` first, newest first, and keeps the newest 200. */
export function markRead(key: string): string[] {
  const next = [key, ...stored.read().filter((known) => known !== key)].slice(0, LIMIT);
  stored.write(next);
  return next;
}

export function unreadCount(items: readonly Announcement[], read: readonly string[]): number {
  const known = new Set(read);
  return items.filter((item) => !known.has(readKey(item))).length;
}
