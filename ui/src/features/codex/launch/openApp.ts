// Opening the desktop app from the header. A running app has not read the newest configuration,
// so the user is offered a restart first.

import { create } from "zustand";
import { reportFailure } from "@/frame/service";
import { openRestartPrompt } from "../CodexRestartDialog";
import { CodexAppApi } from "../commands";

/** The text of the last attempt that failed, until the next one. */
export const useOpenFailure = create<string | null>(() => null);

async function openNow(): Promise<void> {
  try {
    await CodexAppApi.open();
  } catch (failure) {
    useOpenFailure.setState(reportFailure(failure, { path: "openApp" }), true);
  }
}

export async function openCodexApp(): Promise<void> {
  useOpenFailure.setState(null, true);
  // A check that fails counts as "not running".
  if (await CodexAppApi.isRunning()) {
    openRestartPrompt({ onJustOpen: () => void openNow() });
  } else {
    await openNow();
  }
}
