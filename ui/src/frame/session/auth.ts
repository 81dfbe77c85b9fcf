// The life of a session: restored or signed in, then signed out or ended by the service.

import { createStore } from "zustand";
import { queryClient } from "@/frame/queryClient";
import { serviceApi } from "@/frame/service/api";
import type { Session } from "@/frame/service/records";
import { loadSession, setExpiryHandler, setSession } from "./current";
import { onSessionStep, runSessionSteps } from "./steps";
import { PERSONAL_WORKSPACE, selectWorkspace } from "./workspace";

const REVOKE_WAIT_MS = 8000;

export interface AuthState {
  /** False until the stored session has been read. */
  restored: boolean;
  session: Session | null;
  /** The service ended the last session. */
  sessionExpired: boolean;
}

export const authState = createStore<AuthState>(() => ({
  restored: false,
  session: null,
  sessionExpired: false,
}));

let restoring: Promise<void> | undefined;
let signingOut: Promise<void> | undefined;
/** The clean-up after the last session, which the next one waits for. */
let windingDown: Promise<void> | undefined;

/** Reads the stored session, once for the page. */
export function restoreSession(): Promise<void> {
  return (restoring ??= loadSession().then(async (session) => {
    if (session) await runSessionSteps("begin");
    if (session) await runSessionSteps("restored");
    authState.setState({ restored: true, session });
  }));
}

function forgetAccount(): Promise<void> {
  queryClient.clear();
  selectWorkspace(PERSONAL_WORKSPACE);
  return runSessionSteps("forgetAccount");
}

export async function login(session: Session): Promise<void> {
  await windingDown;
  await runSessionSteps("begin");
  await forgetAccount();
  void setSession(session);
  await runSessionSteps("signedIn");
  authState.setState({ session, sessionExpired: false });
}

async function signOut(): Promise<void> {
  await runSessionSteps("signOut");
  await forgetAccount();
  await setSession(null);
  authState.setState({ session: null });
}

/** Signs out whatever fails on the way. A second call joins the one that is running. */
export function logout(): Promise<void> {
  signingOut ??= signOut().finally(() => (signingOut = undefined));
  return (windingDown = signingOut);
}

setExpiryHandler(() => {
  if (signingOut) return;
  windingDown = runSessionSteps("expire");
  void forgetAccount();
  authState.setState({ session: null, sessionExpired: true });
});

onSessionStep("logout.revoke", () => {
  return new Promise((resolve, reject) => {
    const giveUp = () => reject(new Error("The relay key was not revoked in time"));
    const timer = setTimeout(giveUp, REVOKE_WAIT_MS);
    serviceApi
      .revoke()
      .then(resolve, reject)
      .finally(() => clearTimeout(timer));
  });
});
