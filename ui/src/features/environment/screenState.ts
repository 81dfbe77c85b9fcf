// What the environment check shows, from what has been found out.

import type { CodexApp, InstallProgress } from "@/features/codex/commands";
import type { translate } from "./texts";

export type ScreenState = "loading" | "ready" | "install" | "unsupported" | "error";

interface Findings {
  /** The query loads or refetches, or a recheck runs. */
  busy: boolean;
  failed: boolean;
  app: CodexApp | undefined;
  /** The host is the Codex CLI, and it is installed. */
  cliReady: boolean;
}

export function screenState({ busy, failed, app, cliReady }: Findings): ScreenState {
  if (busy) return "loading";
  if (cliReady) return "ready";
  if (failed) return "error";
  if (!app) return "loading";
  if (!app.supported) return "unsupported";
  return app.installed ? "ready" : "install";
}

export type HintKey =
  | "env.recheckFailed"
  | "env.stillNotFound"
  | "env.stillNotFound.store"
  | "env.install.webInstaller.hint";

/** The hint after a recheck; null when the app was found. */
export function recheckHint(
  app: CodexApp | undefined,
  failed: boolean,
  message: HintKey | undefined,
): HintKey | null {
  if (failed) return "env.recheckFailed";
  if (!app?.supported || app.installed) return null;
  if (message) return message;
  return app.storeAvailable ? "env.stillNotFound.store" : "env.stillNotFound";
}

/** The words on the install button while an installation runs. */
export function progressText(progress: InstallProgress | null, t: typeof translate): string {
  if (progress?.stage === "download" && progress.percent !== null) {
    return t("env.install.downloading", { percent: Math.round(progress.percent) });
  }
  if (progress?.stage === "install" || progress?.stage === "done") {
    return t("env.install.installing");
  }
  return t("env.installing");
}
