import { invoke, listen } from "@/frame/bridge";

export type LocaleFixStage =
  "checking" | "proxy" | "restart" | "waiting" | "settling" | "restoring";

export interface TunnelConfig {
  wsBase: string;
  authToken: string;
  deviceId: string;
}

export interface PreflightDetection {
  kind: string;
  name?: string;
}

export interface LocaleFixOutcome {
  ok: boolean;
  reason: string | null;
  systemProxyReason: string | null;
  detected: PreflightDetection[];
  canOverride: boolean;
  awaitingConfirmation: boolean;
}

export const localeFixApi = {
  fix: (config: TunnelConfig, acknowledgedPreflightReason: string | null) =>
    invoke<LocaleFixOutcome>("fix_codex_locale", { config, acknowledgedPreflightReason }),
  finish: () => invoke<null>("finish_codex_locale_fix"),
  onStage: (handler: (stage: LocaleFixStage) => void) =>
    listen<{ stage: LocaleFixStage }>("codex-locale-fix", ({ stage }) => handler(stage)),
};
