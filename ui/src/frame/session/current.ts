// The session that requests are sent with, and its copy on disk.

import { openStoreFile, type StoreFile } from "@/frame/bridge";
import type { Session } from "@/frame/service/records";
import { storedJson } from "@/frame/storage";

const STORE_KEY = "session";

/** The value as a session, or null where it is none: a session needs a text token and a user. */
export function asSession(value: unknown): Session | null {
  const { token, user } = (value ?? {}) as Partial<Session>;
  return typeof token === "string" && user && typeof user === "object" ? { token, user } : null;
}

/** Where older versions kept the session. */
const legacySession = storedJson("pelmora.session", asSession);

let current: Session | null = null;
/** Null when it cannot be opened; the session then lasts as long as the page. */
let store: StoreFile | null = null;
let writes: Promise<unknown> = Promise.resolve();
let expiryHandler = () => {};

export const sessionToken = () => current?.token ?? null;
export const sessionUserId = () => current?.user.id ?? null;

/** A local storage key that belongs to the signed-in user, and is void while there is none. */
export const perUserKey = (name: string) => () => current && `${name}.${current.user.id}`;

/** Writes in call order, and resolves to whether this write succeeded. */
function persist(session: Session | null): Promise<boolean> {
  const written = writes
    .then(async () => {
      if (!store) return false;
      await (session ? store.set(STORE_KEY, session) : store.delete(STORE_KEY));
      await store.save();
      return true;
    })
    .catch((error) => {
      console.warn("[session] could not be stored:", error);
      return false;
    });
  writes = written;
  return written;
}

/** Makes the stored session, if there is one, the current one. Never fails. */
export async function loadSession(): Promise<Session | null> {
  store = await openStoreFile("session.json").catch(() => null);
  const stored = asSession(await store?.get(STORE_KEY).catch(() => null));
  current = stored ?? legacySession.read();
  if (stored || (current && (await persist(current)))) legacySession.remove();
  return current;
}

/** Takes effect at once, and resolves when the store has been written. Never fails. */
export async function setSession(session: Session | null): Promise<void> {
  current = session;
  legacySession.remove();
  await persist(session);
}

/** For whoever learns that the service has ended the session. */
export function expireSession(): void {
  if (!current) return;
  void setSession(null);
  expiryHandler();
}

export function setExpiryHandler(handler: () => void): void {
  expiryHandler = handler;
}
