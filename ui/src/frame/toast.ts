import { create } from "zustand";

export interface Toast {
  kind: "done" | "pending" | "warning" | "failed";
  text: string;
}

const DONE_MS = 2_500;
const FAILED_MS = 8_000;

/** The toast that is showing, if any. */
export const useToast = create<Toast | null>(() => null);

let timer: ReturnType<typeof setTimeout> | undefined;

function replace(next: Toast | null, lifetimeMs?: number): void {
  clearTimeout(timer);
  useToast.setState(next, true);
  if (lifetimeMs !== undefined) timer = setTimeout(toast.clear, lifetimeMs);
}

/** The status line at the top of the shell. There is one: each toast replaces the last. */
export const toast = {
  done: (text: string) => replace({ kind: "done", text }, DONE_MS),
  /** Something has happened that the user did not ask for, and should know of. */
  warning: (text: string) => replace({ kind: "warning", text }, FAILED_MS),
  failed: (text: string) => replace({ kind: "failed", text }, FAILED_MS),
  /** Stays until it is replaced or cleared. */
  pending: (text: string) => replace({ kind: "pending", text }),
  clear: () => replace(null),
};
