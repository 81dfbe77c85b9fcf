/**
 * The webview's local storage. A value is declared once, by the code that owns it:
 *
 *     const envReady = storedFlag("pelmora.envReady");
 *
 * Storage that is unavailable or full behaves as an empty one that drops what is written.
 */

export interface Stored<T> {
  read(): T;
  write(value: T): void;
  remove(): void;
}

/** A key, or a function giving the key of the moment: null when there is none (nobody signed in). */
export type StorageKey = string | (() => string | null);

function guarded<T>(key: StorageKey, access: (name: string) => T): T | null {
  const name = typeof key === "string" ? key : key();
  if (name === null) return null;
  try {
    return access(name);
  } catch {
    return null;
  }
}

/** A text; null when absent. Writing null removes the key. */
export function storedText(key: StorageKey): Stored<string | null> {
  const remove = () => void guarded(key, (name) => localStorage.removeItem(name));
  return {
    read: () => guarded(key, (name) => localStorage.getItem(name)),
    write(value) {
      if (value === null) remove();
      else guarded(key, (name) => localStorage.setItem(name, value));
    },
    remove,
  };
}

/** A flag that is "1" while set and absent otherwise. */
export function storedFlag(key: StorageKey): Stored<boolean> {
  const text = storedText(key);
  return {
    read: () => text.read() === "1",
    write: (set) => text.write(set ? "1" : null),
    remove: text.remove,
  };
}

/** A JSON value. `decode` checks its shape, and gets undefined when it is absent or damaged. */
export function storedJson<T>(key: StorageKey, decode: (value: unknown) => T): Stored<T> {
  const text = storedText(key);
  return {
    read: () => decode(parseJson(text.read())),
    write: (value) => text.write(JSON.stringify(value)),
    remove: text.remove,
  };
}

/** Whether a JSON value is an object. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function parseJson(text: string | null): unknown {
  try {
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** Removes what earlier versions kept and nothing reads any more. */
export function removeRetiredKeys(): void {
  for (const key of ["pelmora.codexRelayMode", "pelmora.codexProxy.configModel"]) {
    storedText(key).remove();
  }
  // The old switch of the development mode; only its "on" was ever written.
  const devMode = storedText("pelmora.devMode");
  if (devMode.read() === "1") devMode.remove();
}
