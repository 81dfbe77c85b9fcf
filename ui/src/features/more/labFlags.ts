// Local switches for features on trial. A flag is on while its key holds "1".

import { useSyncExternalStore } from "react";
import { storedFlag } from "@/frame/storage";

const listeners = new Set<() => void>();
const flag = (name: string) => storedFlag(`pelmora.lab.${name}`);

export const labFlag = (name: string): boolean => flag(name).read();

/** Switching off removes the key. Every subscriber in this window hears of it. */
export function setLabFlag(name: string, on: boolean): void {
  flag(name).write(on);
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

export function useLabFlag(name: string): boolean {
  return useSyncExternalStore(subscribe, () => labFlag(name));
}
