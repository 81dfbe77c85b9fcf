// The frame decides in which order things happen when a session begins and ends; the features
// supply the work. A feature that needs a step of its own adds a name here.

import { reportFailure } from "@/frame/service/reports";

const SEQUENCES = {
  begin: ["session.openGuard"],
  /** The stored session is the current one, and features may hand it on. */
  restored: ["restored.handOver"],
  /** The same, after a sign-in. */
  signedIn: ["signedIn.handOver"],
  /** The account's data must not show in the next session. */
  forgetAccount: ["session.forgetAccount"],
  /** The gateway and Codex's configuration stay as they are, for the next sign-in to renew. */
  expire: ["expire.withdraw", "session.closeGuard", "sessionExpired.drain"],
  signOut: [
    "signOut.withdraw",
    "session.closeGuard",
    "logout.revoke",
    "logout.stopProxy",
    "logout.clearRelayConfig",
  ],
} as const;

type Sequence = keyof typeof SEQUENCES;
export type SessionStep = (typeof SEQUENCES)[Sequence][number];

const registered = new Set<{ step: SessionStep; work: () => unknown }>();

/**
 * Has `work` done, and awaited, at `step`. Its failure is reported under the step's name and holds
 * nothing up. Register before the first render; the returned function takes the work back.
 */
export function onSessionStep(step: SessionStep, work: () => unknown): () => void {
  const entry = { step, work };
  registered.add(entry);
  return () => void registered.delete(entry);
}

/** Begins the first work before it returns. Never fails. */
export async function runSessionSteps(sequence: Sequence): Promise<void> {
  for (const step of SEQUENCES[sequence]) {
    for (const { work } of [...registered].filter((entry) => entry.step === step)) {
      try {
        await work();
      } catch (error) {
        reportFailure(error, { path: step });
      }
    }
  }
}
