// What Pelmora tells the user when the service limited or changed a model request.

import { createStore, useStore } from "zustand";
import type { NotificationTarget } from "@/features/notifications/commands";
import { onSessionStep } from "@/frame/session";
import { storedFlag } from "@/frame/storage";
import { translate } from "./texts";

/** The payload of "codex-proxy-gate", as the gateway sends it. */
export interface GateEvent {
  code: string;
  request_id?: string;
  from_model?: string;
  to_model?: string;
}

type Key = Parameters<typeof translate>[0];
type Models = { from: string; to: string };

interface GatePlan {
  toast: Key;
  /** Each toast tells of something that the user did not ask for: never a success. */
  toastKind: "failed" | "warning";
  title: Key;
  body: Key;
  target: NotificationTarget;
  dialog: "risk" | "modelEntitlement" | null;
  refetchSubscription: boolean;
  needsModels: boolean;
  persistent: boolean;
}

const risk = (name: string): GatePlan => ({
  toast: `gate.${name}.title` as Key,
  toastKind: "failed",
  title: `gate.${name}.title` as Key,
  body: `gate.${name}.body` as Key,
  target: { view: "overview" },
  dialog: "risk",
  refetchSubscription: false,
  needsModels: false,
  persistent: true,
});

const PLANS: Record<string, GatePlan> = {
  usage_limit_reached: {
    toast: "gate.usageLimit.toast",
    toastKind: "failed",
    title: "gate.usageLimit.title",
    body: "gate.usageLimit.body",
    target: { view: "recharge" },
    dialog: null,
    refetchSubscription: true,
    needsModels: false,
    persistent: false,
  },
  model_entitlement_downgraded: {
    toast: "gate.modelEntitlement.toast",
    toastKind: "warning",
    title: "gate.modelEntitlement.title",
    body: "gate.modelEntitlement.body",
    target: { view: "recharge" },
    dialog: "modelEntitlement",
    refetchSubscription: false,
    needsModels: true,
    persistent: true,
  },
  invalid_prompt: risk("invalidPrompt"),
  content_policy_blocked: risk("contentPolicy"),
  cyber_policy: risk("cyberPolicy"),
  account_disabled: risk("accountDisabled"),
};

export interface RiskNotice {
  code: string;
  title: string;
  body: string;
  requestId: string | null;
}

interface GateState {
  risks: RiskNotice[];
  /** The models of the entitlement dialog while it shows. */
  entitlement: Models | null;
}

export const gateState = createStore<GateState>(() => ({ risks: [], entitlement: null }));
export const useGate = <T>(select: (state: GateState) => T) => useStore(gateState, select);

/** Set once the entitlement dialog has shown; until the subscription turns active. */
export const entitlementNoticed = storedFlag("pelmora.modelEntitlementNoticed");

export interface GateEffects {
  refetchSubscription(): void;
  toast(text: string, kind: GatePlan["toastKind"]): void;
  notify(notification: { title: string; body: string; target: NotificationTarget }): void;
}

/** Queues, opens or toasts the notice of a gate code, and notifies the system of it. */
export function handleGateEvent(event: GateEvent, effects: GateEffects): void {
  // The code is the service's: only the table's own entries are plans.
  const plan = Object.hasOwn(PLANS, event.code) ? PLANS[event.code] : undefined;
  if (!plan) return;
  const models = { from: event.from_model?.trim() ?? "", to: event.to_model?.trim() ?? "" };
  if (plan.needsModels && (!models.from || !models.to)) return;
  const text = (key: Key) => translate(key, models as never);

  if (plan.refetchSubscription) effects.refetchSubscription();
  const { risks } = gateState.getState();
  if (plan.dialog === "risk") {
    if (!risks.some(({ code }) => code === event.code)) {
      const notice = {
        code: event.code,
        title: text(plan.title),
        body: text(plan.body),
        requestId: event.request_id || null,
      };
      gateState.setState({ risks: [...risks, notice] });
    }
  } else if (plan.persistent && !entitlementNoticed.read()) {
    entitlementNoticed.write(true);
    gateState.setState({ entitlement: models });
  } else {
    effects.toast(text(plan.toast), plan.toastKind);
  }
  effects.notify({ title: text(plan.title), body: text(plan.body), target: plan.target });
}

export const dropFirstRisk = () => gateState.setState(({ risks }) => ({ risks: risks.slice(1) }));
export const closeEntitlement = () => gateState.setState({ entitlement: null });

/** A reset of the account forgets that the entitlement notice was shown. */
export function forgetNoticesWithAccount(): void {
  onSessionStep("session.forgetAccount", () => {
    entitlementNoticed.remove();
    gateState.setState({ risks: [], entitlement: null });
  });
}
