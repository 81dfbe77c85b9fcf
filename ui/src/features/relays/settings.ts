// Where the signed-in user's requests go. Kept in local storage for each user; the back end learns
// of it only when the service is started or the model catalog is written.

import { useMemo, useSyncExternalStore } from "react";
import { perUserKey } from "@/frame/session";
import { isRecord, storedJson, storedText } from "@/frame/storage";
import {
  cleanInjection,
  decodeInjectionSettings,
  encodeInjectionSettings,
  type InjectionSettings,
  isSelected,
  type RelayInjection,
} from "./injection";
import { BUILT_IN } from "./relay";
import { translate } from "./texts";

/** Our own service, or the active custom relay. */
export type RelaySource = typeof BUILT_IN | "custom";
/** Whether the user switches providers here, or in Codex's model menu. */
export type RelayMode = "exclusive" | "inject";

const key = (name: string) => perUserKey(`pelmora.customRelay.${name}`);
const source = storedText(key("source"));
const mode = storedText(key("mode"));
const activeId = storedText(key("activeId"));
const activeLabel = storedText(key("activeLabel"));
const injectionText = storedText(key("injection"));
const injection = storedJson(key("injection"), (value) => value);
const consents = storedJson(key("consent"), (value) => (isRecord(value) ? value : {}));

const listeners = new Set<() => void>();
const notify = () => listeners.forEach((listener) => listener());

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** Follows a setting. `read` gives a plain value, or is `readInjectionSettings`. */
export const useRelaySetting = <T>(read: () => T): T => useSyncExternalStore(subscribe, read);

export const readRelaySource = (): RelaySource =>
  source.read() === "custom" ? "custom" : BUILT_IN;
export const readRelayMode = (): RelayMode => (mode.read() === "inject" ? "inject" : "exclusive");

export function setRelaySource(next: RelaySource): void {
  source.write(next === "custom" ? next : null);
  notify();
}

export function setRelayMode(next: RelayMode): void {
  mode.write(next === "inject" ? next : null);
  notify();
}

export interface ActiveRelay {
  id: string | null;
  label: string | null;
}

export const readActiveRelay = (): ActiveRelay => ({
  id: activeId.read(),
  label: activeLabel.read(),
});

export function setActiveRelay({ id, label }: ActiveRelay): void {
  activeId.write(id || null);
  activeLabel.write((id && label) || null);
  notify();
}

let lastRead: { text: string | null; settings: InjectionSettings } | undefined;

/** The same object until the stored text changes. */
export function readInjectionSettings(): InjectionSettings {
  const text = injectionText.read();
  if (lastRead?.text !== text) {
    lastRead = { text, settings: decodeInjectionSettings(injection.read()) };
  }
  return lastRead.settings;
}

/** The entries that put something into the menu. */
export const injectionSelection = (settings = readInjectionSettings()): InjectionSettings =>
  new Map([...settings].filter(([, entry]) => isSelected(entry)));

/** `injectionSelection`, the same object until the settings change. */
export function useSelection(): InjectionSettings {
  const settings = useRelaySetting(readInjectionSettings);
  return useMemo(() => injectionSelection(settings), [settings]);
}

/** A relay's entry; an empty one when it has none. */
export const injectionOf = (relayKey: string): RelayInjection =>
  readInjectionSettings().get(relayKey) ?? cleanInjection({});

function writeInjection(relayKey: string, entry: RelayInjection | null): void {
  const settings = new Map(readInjectionSettings());
  if (entry) settings.set(relayKey, entry);
  else settings.delete(relayKey);
  if (settings.size > 0) injection.write(encodeInjectionSettings(settings));
  else injection.remove();
  notify();
}

/** Without `modelReasoning`, the stored one stays. */
export function saveRelayInjection(
  relayKey: string,
  changed: Omit<RelayInjection, "modelReasoning"> & Partial<RelayInjection>,
): void {
  if (relayKey === BUILT_IN) return;
  const modelReasoning = changed.modelReasoning ?? injectionOf(relayKey).modelReasoning;
  const entry = cleanInjection({ ...changed, modelReasoning });
  const worthKeeping = isSelected(entry) || Object.keys(entry.modelReasoning).length > 0;
  writeInjection(relayKey, worthKeeping ? entry : null);
}

/** Returns whether the relay had an entry. */
export function forgetRelayInjection(relayKey: string): boolean {
  const present = readInjectionSettings().has(relayKey);
  if (present) writeInjection(relayKey, null);
  return present;
}

/** Whether `source` sends every request to the active custom relay. */
export const isExclusiveRelay = (chosen = readRelaySource()) =>
  chosen === "custom" && readRelayMode() === "exclusive";

/** Whether any request bypasses our service. */
export const isCustomRelayInEffect = () =>
  readRelayMode() === "inject" ? injectionSelection().size > 0 : readRelaySource() === "custom";

/** What tells the user that requests bypass our service; null while none do. */
export function useRelayIndicator(): { inject: boolean; name: string } | null {
  const inEffect = useRelaySetting(isCustomRelayInEffect);
  const inject = useRelaySetting(readRelayMode) === "inject";
  const label = useRelaySetting(activeLabel.read) || translate("customRelay.customFallback");
  return inEffect ? { inject, name: inject ? translate("relayMode.injectTarget") : label } : null;
}

/** A consent holds for one address: once the relay's has been edited, the user is asked again. */
export const hasRelayConsent = (serviceId: string, baseUrl: string) =>
  consents.read()[serviceId] === baseUrl;

export const recordRelayConsent = (serviceId: string, baseUrl: string) =>
  consents.write({ ...consents.read(), [serviceId]: baseUrl });
