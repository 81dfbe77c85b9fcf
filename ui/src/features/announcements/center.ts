// Which announcement the dialog shows, opened from the header or from a clicked notification.

import { useQuery } from "@tanstack/react-query";
import { createStore, useStore } from "zustand";
import { type Announcement, serviceApi } from "@/frame/service";
import { queryClient } from "@/frame/queryClient";
import { markRead, readKey, readKeys } from "./readSet";

const QUERY_KEY = ["announcements"];

export function useAnnouncements() {
  return useQuery({
    queryKey: QUERY_KEY,
    queryFn: serviceApi.announcements,
    refetchInterval: 60_000,
    refetchOnWindowFocus: "always",
    staleTime: 10_000,
    retry: false,
  });
}

interface CenterState {
  open: boolean;
  selected: string | null;
  /** A notification asked for an announcement that is still being fetched. */
  waiting: boolean;
  read: string[];
}

export const center = createStore<CenterState>(() => ({
  open: false,
  selected: null,
  waiting: false,
  read: readKeys(),
}));
export const useCenter = <T>(select: (state: CenterState) => T) => useStore(center, select);

let latestRequest = 0;

export function openAnnouncement(key: string | null): void {
  latestRequest++;
  center.setState({
    open: true,
    selected: key,
    waiting: false,
    read: key === null ? center.getState().read : markRead(key),
  });
}

/** The one the header's button opens: the first unread, else the first. */
export function openFromButton(items: readonly Announcement[]): void {
  const { read } = center.getState();
  const first = items.find((item) => !read.includes(readKey(item))) ?? items[0];
  openAnnouncement(first ? readKey(first) : null);
}

/** For a clicked notification: shows it once the list has been fetched afresh. */
export async function openFromNotification(key: string | null): Promise<void> {
  const request = ++latestRequest;
  center.setState({ open: true, waiting: true });
  try {
    const { items } = await queryClient.fetchQuery({
      queryKey: QUERY_KEY,
      queryFn: serviceApi.announcements,
      staleTime: 0,
    });
    if (request !== latestRequest) return;
    const wanted = items.find((item) => readKey(item) === key);
    if (wanted) openAnnouncement(readKey(wanted));
    else openFromButton(items);
  } catch (error) {
    console.error("[notify] 打开公告失败", error);
  } finally {
    if (request === latestRequest) center.setState({ waiting: false });
  }
}

export function closeAnnouncements(): void {
  latestRequest++;
  center.setState({ open: false, waiting: false });
}
