// The language fix's dialog as a state machine, and the words of its outcomes.

import { createStore } from "zustand";
import type {
  LocaleFixOutcome,
  LocaleFixStage,
  PreflightDetection,
  TunnelConfig,
} from "./commands";
import type { LocaleFixTextKey, PlainTextKey } from "./texts";

export type Tone = "ok" | "warn" | "error";

export interface OutcomeView {
  text: PlainTextKey;
  tone: Tone;
  note?: PlainTextKey;
}

/** The verdicts of the preflight, which stop the fix for the user's decision. */
const CAUTIONS = new Set([
  "foreign_proxy",
  "network_reachable",
  "proxy_software",
  "virtual_network",
  "preflight_unknown",
]);
const PROXY_REASONS = new Set([
  ...CAUTIONS,
  "no_permission",
  "probe_failed",
  "not_configured",
  "busy",
  "record_failed",
  "restore_failed",
  "unsupported",
]);
const KINDS = new Set([
  "system_pac",
  "system_fixed_proxy",
  "existing_pelmora_proxy",
  "proxy_environment",
  "proxy_software",
  "virtual_network",
  "network_response",
  "system_proxy_unknown",
  "software_inventory_unknown",
  "network_interface_unknown",
  "active_network_unknown",
  "target_network_unknown",
]);

export function describeOutcome(outcome: LocaleFixOutcome): OutcomeView {
  if (outcome.ok) {
    return { text: "localefix.outcome.ok", tone: "ok", note: "localefix.outcome.okNote" };
  }
  switch (outcome.reason) {
    case "not_installed":
      return { text: "localefix.outcome.notInstalled", tone: "error" };
    case "proxy_not_applied": {
      const reason = outcome.systemProxyReason ?? "";
      const text = PROXY_REASONS.has(reason)
        ? (`localefix.reason.${reason}` as PlainTextKey)
        : "localefix.reason.other";
      return { text, tone: CAUTIONS.has(reason) ? "warn" : "error" };
    }
    case "restore_failed":
      return { text: "localefix.reason.restore_failed", tone: "error" };
    case "no_traffic":
      return { text: "localefix.outcome.noTraffic", tone: "warn" };
    default:
      return { text: "localefix.outcome.other", tone: "error" };
  }
}

/** The line of one finding; a kind that is not known is left out. */
export function detectionLine(
  detection: PreflightDetection,
): { key: LocaleFixTextKey; name: string } | null {
  if (!KINDS.has(detection.kind)) return null;
  return {
    key: `localefix.kind.${detection.kind}` as LocaleFixTextKey,
    name: detection.name ?? "",
  };
}

export type Phase =
  | { kind: "idle" }
  | { kind: "running"; stage: LocaleFixStage }
  | { kind: "done"; outcome: LocaleFixOutcome };

export interface FixState {
  open: boolean;
  phase: Phase;
  error: string | null;
  finishing: boolean;
}

/** Which buttons a finished run offers. */
export type DoneActions = "confirm" | "override" | "retry-close" | "close";

export function doneActions(outcome: LocaleFixOutcome): DoneActions {
  if (outcome.awaitingConfirmation) return "confirm";
  if (outcome.canOverride && outcome.systemProxyReason) return "override";
  return describeOutcome(outcome).tone === "ok" ? "close" : "retry-close";
}

export const isBusy = ({ phase, finishing }: FixState) =>
  phase.kind === "running" ||
  finishing ||
  (phase.kind === "done" && phase.outcome.awaitingConfirmation);

export interface FixDependencies {
  fix(config: TunnelConfig, acknowledged: string | null): Promise<LocaleFixOutcome>;
  finish(): Promise<unknown>;
  /** The tunnel's settings; none without a session. */
  tunnel(): Promise<TunnelConfig | null>;
  /** The text to show for a failure, which it reports under `path`. */
  failureText(error: unknown, path: string): string;
  signInFirst: string;
}

/** The dialog's flow. Components read the store and call the methods. */
export function createFixFlow(deps: FixDependencies) {
  const store = createStore<FixState>(() => ({
    open: false,
    phase: { kind: "idle" },
    error: null,
    finishing: false,
  }));
  const set = (patch: Partial<FixState>) => store.setState(patch);

  async function run(acknowledged: string | null = null): Promise<void> {
    if (store.getState().phase.kind === "running") return;
    set({ open: true, error: null, phase: { kind: "running", stage: "checking" } });
    try {
      const config = await deps.tunnel();
      if (!config) throw deps.signInFirst;
      const outcome = await deps.fix(config, acknowledged);
      set({ phase: { kind: "done", outcome } });
    } catch (error) {
      const text = error === deps.signInFirst ? error : deps.failureText(error, "netproxy/fix");
      set({ phase: { kind: "idle" }, error: text });
    }
  }

  async function finish(then: "retry" | "close"): Promise<void> {
    set({ finishing: true, error: null });
    try {
      await deps.finish();
    } catch (error) {
      set({ finishing: false, error: deps.failureText(error, "netproxy/finish") });
      return;
    }
    set({ finishing: false });
    if (then === "retry") await run(null);
    else close(true);
  }

  function close(force = false): void {
    if (!force && isBusy(store.getState())) return;
    set({ open: false, phase: { kind: "idle" }, error: null });
  }

  return {
    store,
    open: () => set({ open: true, error: null }),
    close: () => close(),
    run,
    finish,
    stage(stage: LocaleFixStage): void {
      if (store.getState().phase.kind === "running") set({ phase: { kind: "running", stage } });
    },
  };
}

export type FixFlow = ReturnType<typeof createFixFlow>;
