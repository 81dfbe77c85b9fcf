import type { User } from "@/frame/service/records";
import { authState } from "./auth";
import { setSession } from "./current";

/**
 * Gives the running session a new record of its user, as after a change of the phone number. The
 * session goes on: nothing that begins or ends one runs, and what has been fetched stays.
 */
export async function replaceSessionUser(user: User): Promise<void> {
  const { session } = authState.getState();
  if (!session) return;
  const renewed = { ...session, user };
  await setSession(renewed);
  authState.setState({ session: renewed });
}
