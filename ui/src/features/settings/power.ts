// The user's keep-awake setting: kept in power.json, and applied to the back end at once.

import { invoke, openStoreFile } from "@/frame/bridge";

const FILE = "power.json";
const KEY = "preventAutomaticSleep";

type Listener = (on: boolean) => void;

const listeners = new Set<Listener>();
/** Raised by every write, so that a read that a write overtook delivers nothing. */
let generation = 0;

/** The stored setting; false when it is absent, not a boolean, or cannot be read. */
export async function readPreventSleep(): Promise<boolean> {
  try {
    const store = await openStoreFile(FILE);
    return (await store.get(KEY)) === true;
  } catch {
    return false;
  }
}

/** On while the Tessary standby runs: the system stays awake, the display may sleep or lock. */
let standbyHold = false;
/** Requests go one after another, so that the last one holds. */
let applying: Promise<unknown> = Promise.resolve();

const applyPreventSleep = (on: boolean) => {
  const next = applying.then(() =>
    invoke("set_prevent_sleep", { system: on || standbyHold, display: on }),
  );
  applying = next.catch(() => undefined);
  return next;
};

/** Sets the standby's hold and applies it beside the user's setting. */
export async function setStandbyHold(on: boolean): Promise<void> {
  standbyHold = on;
  await applyPreventSleep(await readPreventSleep());
}

/** Stores `on`, applies it, then tells every listener what is stored now. */
export async function writePreventSleep(on: boolean): Promise<void> {
  generation += 1;
  try {
    // Set and saved in one step: a change that cannot be saved is not kept either, so what the
    // listeners hear afterwards is what power.json holds.
    const store = await openStoreFile(FILE, { autoSave: true });
    await store.set(KEY, on);
    await applyPreventSleep(on);
  } finally {
    const stored = await readPreventSleep();
    for (const listener of [...listeners]) listener(stored);
  }
}

/** `listener` gets the stored value once it is read, unless a write came first, and after every write. */
export function subscribePreventSleep(listener: Listener): () => void {
  listeners.add(listener);
  const started = generation;
  void readPreventSleep().then((on) => {
    if (generation === started && listeners.has(listener)) listener(on);
  });
  return () => void listeners.delete(listener);
}

/** At start-up: the setting holds from the first moment. Failures change nothing. */
export function applyStoredPreventSleep(): void {
  void readPreventSleep()
    .then((on) => (on ? applyPreventSleep(on) : undefined))
    .catch(() => undefined);
}
