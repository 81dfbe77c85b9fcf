import { invoke } from "./channel";

/** A JSON object of keys to values in the application's data folder. */
export interface StoreFile {
  /** `undefined` for an absent key. The value is whatever the file holds: check its form. */
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  /** Whether the key was there. */
  delete(key: string): Promise<boolean>;
  save(): Promise<void>;
}

/** Opens the store file `path`. With `autoSave`, every change is written without a `save`. */
export async function openStoreFile(path: string, { autoSave = false } = {}): Promise<StoreFile> {
  await invoke("plugin:store|load", { path, autoSave });
  return {
    get: async (key) =>
      (await invoke<{ value?: unknown }>("plugin:store|get", { path, key })).value,
    set: (key, value) => invoke("plugin:store|set", { path, key, value: value ?? null }),
    delete: (key) => invoke("plugin:store|delete", { path, key }),
    save: () => invoke("plugin:store|save", { path }),
  };
}
