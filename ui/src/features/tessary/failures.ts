// The words that the standby's failures are shown in.

import { errorText } from "@/frame/service";

/** A failure of the standby in a sentence for the user, such as that one must sign in first. */
export class StandbyRefusal extends Error {}

/**
 * The text to show for a failure of the standby or its projects: its own sentence, a command's
 * (which the back end words for the user), or a service call's; anything else the general text.
 */
export function standbyFailureText(error: unknown): string {
  if (error instanceof StandbyRefusal) return error.message;
  if (typeof error === "string" && error.trim()) return error;
  return errorText(error);
}
