import { useSyncExternalStore } from "react";
import { storedText } from "@/frame/storage";

// Whether the user wants the service on. It is on unless they have turned it off.
const flag = storedText("pelmora.serviceEnabled");
const CHANGE_EVENT = "pelmora.serviceEnabled.change";

export const isServiceEnabled = () => flag.read() !== "0";

export function setServiceEnabled(enabled: boolean): void {
  flag.write(enabled ? null : "0");
  window.dispatchEvent(new CustomEvent(CHANGE_EVENT, { detail: { enabled } }));
}

function subscribe(onChange: () => void): () => void {
  // "storage" tells of changes made in other windows.
  const events = [CHANGE_EVENT, "storage"];
  for (const event of events) window.addEventListener(event, onChange);
  return () => events.forEach((event) => window.removeEventListener(event, onChange));
}

export const useServiceEnabled = () => useSyncExternalStore(subscribe, isServiceEnabled);
