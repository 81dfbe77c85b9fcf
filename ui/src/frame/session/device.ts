import { invoke, openStoreFile } from "@/frame/bridge";
import { storedText } from "@/frame/storage";

const STORE_KEY = "deviceId";
const MAX_LABEL_LENGTH = 128;

/** Where older versions kept the id. */
const legacyDeviceId = storedText("pelmora.deviceId");

/** A UUID where the platform makes one; else the time and eight random characters. */
export function newDeviceId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const random = Array.from(crypto.getRandomValues(new Uint8Array(8)), (byte) =>
    (byte % 36).toString(36),
  ).join("");
  return `dev-${Date.now().toString(36)}-${random}`;
}

async function loadDeviceId(): Promise<string> {
  const fresh = legacyDeviceId.read() || newDeviceId();
  try {
    const store = await openStoreFile("device.json");
    const stored = await store.get(STORE_KEY);
    if (typeof stored === "string" && stored) return stored;
    await store.set(STORE_KEY, fresh);
    await store.save();
  } catch (error) {
    console.warn("[session] the device id could not be stored:", error);
  }
  return fresh;
}

let deviceId: Promise<string> | undefined;

/** This installation's id, made on first use. Without a store it lasts as long as the page. */
export function getDeviceId(): Promise<string> {
  return (deviceId ??= loadDeviceId());
}

/** The name under which the user knows this computer. */
export async function machineLabel(): Promise<string | null> {
  const label = await invoke<string | null>("get_machine_label").catch(() => null);
  const characters = [...(label ?? "").trim().replace(/\s+/g, " ")];
  return characters.slice(0, MAX_LABEL_LENGTH).join("") || null;
}
