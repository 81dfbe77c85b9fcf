import { host } from "./host";

/**
 * Runs a command of the back end. Rejects with the command's failure as it was sent: mostly a text
 * for the user, for some commands a record. Arguments that are `undefined` are left out.
 */
export async function invoke<T = void>(command: string, args: object = {}): Promise<T> {
  const { ok, json } = await host.call(command, JSON.stringify(args));
  const value: unknown = JSON.parse(json);
  if (!ok) throw value;
  return value as T;
}

/**
 * Calls `handler` for each `event` until the returned function is called. The subscription is in
 * force before any command that is invoked after it, so there is nothing to await.
 */
export function listen<T = null>(event: string, handler: (payload: T) => void): () => void {
  return host.subscribe(event, (json) => handler(JSON.parse(json) as T));
}
