// Choosing who answers Codex: our service, or one custom relay.

import {
  type ActiveRelay,
  readActiveRelay,
  readRelayMode,
  readRelaySource,
  type RelaySource,
  setActiveRelay,
  setRelaySource,
} from "@/features/relays/settings";
import { always } from "@/frame/operations";
import { toast } from "@/frame/toast";
import type { ServiceSwitch } from "./serviceSwitch";
import { translate } from "./texts";

async function announced(pending: string, done: string, start: Promise<boolean>) {
  toast.pending(pending);
  const started = await start;
  if (started) toast.done(done);
  else toast.clear();
  return started;
}

/** Takes effect at once while the service is active, and otherwise at its next start. */
export async function switchModelSource(
  service: ServiceSwitch,
  source: RelaySource,
  relay?: ActiveRelay,
  condition = always,
): Promise<boolean> {
  const custom = source === "custom";
  if (!condition() || (custom && readRelayMode() === "inject")) return false;
  const previous = readActiveRelay();
  if (custom && relay) setActiveRelay(relay);

  if (service.state.phase !== "active") {
    setRelaySource(source);
    toast.done(translate("customRelay.selectedWhileStopped"));
    return true;
  }
  const switched = await announced(
    translate(custom ? "customRelay.applying" : "customRelay.morapelApplying"),
    translate(custom ? "customRelay.applied" : "customRelay.morapelApplied"),
    service.start(source, condition),
  );
  // A later choice that has overtaken this one stands.
  if (!switched && relay && readActiveRelay().id === relay.id) setActiveRelay(previous);
  return switched;
}

/** Brings an edit of the active relay into effect. */
export async function activeRelayEdited(service: ServiceSwitch, relay: ActiveRelay) {
  setActiveRelay(relay);
  if (service.state.phase !== "active" || readRelaySource() !== "custom") return true;
  return announced(
    translate("customRelay.editApplying"),
    translate("customRelay.editApplied"),
    service.start("custom"),
  );
}
