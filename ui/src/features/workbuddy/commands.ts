import { invoke } from "@/frame/bridge";
import { onSessionStep, sessionToken, sessionUserId } from "@/frame/session";
import { reportFailure } from "@/frame/service/reports";
import { translate } from "./texts";

export interface ModelBinding {
  providerId: string;
  model: string;
  menuId?: string;
  supportsToolCall: boolean;
  supportsImages: boolean;
  supportsReasoning: boolean;
}

export interface WorkBuddyStatus {
  installed: boolean;
  version: string | null;
  directory: string;
  revision: string;
  models: ModelBinding[];
  appliedCount: number;
  running: boolean;
  pending: boolean;
  conflictCount: number;
  foreignOwner: boolean;
  needsUpdate: boolean;
}

function asOwner<T>(command: string, args: object = {}): Promise<T> {
  const ownerUserId = sessionUserId();
  if (!ownerUserId) return Promise.reject(translate("workbuddy.signInFirst"));
  return invoke<T>(command, { ownerUserId, ...args });
}

/** Only what a binding is: the status also carries ids that the back end chose. */
const bindingOf = ({
  providerId,
  model,
  supportsToolCall,
  supportsImages,
  supportsReasoning,
}: ModelBinding) => ({
  providerId,
  model,
  supportsToolCall,
  supportsImages,
  supportsReasoning,
});

export const workbuddyApi = {
  status: (directory?: string) =>
    asOwner<WorkBuddyStatus>("workbuddy_status", { configDirectory: directory }),
  apply: (status: WorkBuddyStatus, models: readonly ModelBinding[]) =>
    asOwner<WorkBuddyStatus>("workbuddy_apply", {
      configDirectory: status.directory,
      expectedRevision: status.revision,
      models: models.map(bindingOf),
    }),
  remove: (status: WorkBuddyStatus) =>
    asOwner<{ retainedCount: number }>("workbuddy_remove", {
      configDirectory: status.directory,
      expectedRevision: status.revision,
    }),
  models: (providerId: string) => asOwner<string[]>("workbuddy_models", { providerId }),
  probe: (model: ModelBinding) =>
    asOwner<{ ok: boolean; toolCall: boolean; message: string }>("workbuddy_probe", {
      model: bindingOf(model),
    }),
};

let handOvers: Promise<unknown> = Promise.resolve();

/** Tells the back end who is signed in, each call after the one before has settled. */
export function workbuddySession(ownerUserId: string | null, token: string | null): Promise<void> {
  const call = handOvers.then(() =>
    invoke<void>("workbuddy_session", { ownerUserId, sessionToken: token ?? undefined }),
  );
  handOvers = call.catch(() => {});
  return call;
}

const handOver = (path: string) => () =>
  workbuddySession(sessionUserId(), sessionToken()).catch((error: unknown) => {
    reportFailure(error, { path });
  });

const withdraw = () =>
  workbuddySession(null, null).catch((error: unknown) => {
    reportFailure(error, { path: "workbuddy.suspend" });
  });

/** The gateway serves the signed-in user, and nobody once the session ends. */
export function joinWorkBuddySession(): () => void {
  const steps = [
    onSessionStep("restored.handOver", handOver("workbuddy.restore")),
    onSessionStep("signedIn.handOver", handOver("workbuddy.login")),
    // Whether the session expired or the user signed out, the gateway is withdrawn the same way.
    onSessionStep("expire.withdraw", withdraw),
    onSessionStep("signOut.withdraw", withdraw),
  ];
  return () => steps.forEach((takeBack) => takeBack());
}
