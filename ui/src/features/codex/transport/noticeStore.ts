// A Codex provider that speaks WebSocket, which the gateway does not serve: what to show about it.

import { createStore } from "zustand";

export interface TransportNotice {
  providerId: string;
  providerName: string;
  websocketEnabled: boolean;
  requestRejected: boolean;
  generation: number;
  expectedHash: string;
}

export interface NoticeEntry {
  notice: TransportNotice;
  open: boolean;
  stage: "repair" | "restart";
}

interface NoticeState {
  entry: NoticeEntry | null;
  dismissed: ReadonlySet<string>;
}

export const noticeKey = (notice: TransportNotice) =>
  `${notice.generation}:${notice.providerId}:${notice.websocketEnabled}`;

/** The notice in force, and the ones that the user put off. Plain, so that tests can drive it. */
export function createNoticeStore() {
  const store = createStore<NoticeState>(() => ({ entry: null, dismissed: new Set<string>() }));
  const { getState, setState } = store;
  return {
    store,
    record(notice: TransportNotice | null) {
      const { entry, dismissed } = getState();
      if (!notice) {
        // A saved repair waits for the restart, whatever the file says now.
        if (entry?.stage !== "restart") setState({ entry: null });
        return;
      }
      if (entry && noticeKey(entry.notice) === noticeKey(notice)) {
        if (entry.notice.expectedHash !== notice.expectedHash) {
          setState({
            entry: { ...entry, notice: { ...entry.notice, expectedHash: notice.expectedHash } },
          });
        }
        return;
      }
      setState({
        entry: {
          notice,
          open: !dismissed.has(noticeKey(notice)),
          stage: notice.websocketEnabled ? "repair" : "restart",
        },
      });
    },
    saved(notice: TransportNotice) {
      setState({
        entry: {
          notice: { ...notice, websocketEnabled: false },
          open: getState().entry?.open ?? true,
          stage: "restart",
        },
      });
    },
    dismiss() {
      const { entry, dismissed } = getState();
      if (!entry) return;
      setState({
        entry: { ...entry, open: false },
        dismissed: new Set([...dismissed, noticeKey(entry.notice)]),
      });
    },
    reopen() {
      const { entry } = getState();
      if (entry) setState({ entry: { ...entry, open: true } });
    },
    clear() {
      setState({ entry: null, dismissed: new Set() });
    },
  };
}

export type NoticeStore = ReturnType<typeof createNoticeStore>;

/** The one of the main window. */
export const transportNotice = createNoticeStore();
