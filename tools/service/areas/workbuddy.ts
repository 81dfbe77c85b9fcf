// WorkBuddy's way to the service: a credential for the desktop's WorkBuddy gateway, and the Chat
// Completions API that the gateway calls with it.

import { requireClient, requireSignedIn } from "../access";
import { answerChat } from "../chatCompletions";
import { parseJsonObject, Refusal, type Endpoints, type ServiceRequest } from "../http";
import { newId, type ServiceState } from "../state";

const CREDENTIAL_MS = 10 * 60_000;

export function workbuddyEndpoints(state: ServiceState): Endpoints {
  const issued = new Map<string, { accountId: string; expiresAt: number }>();

  function requireCredential(request: ServiceRequest): void {
    const token = /^Bearer (.+)$/.exec(request.headers.authorization ?? "")?.[1] ?? "";
    const credential = issued.get(token);
    if (!credential || credential.expiresAt < Date.now()) {
      throw new Refusal(401, "unauthorized", "WorkBuddy 凭据无效");
    }
  }

  return {
    "POST /api/workbuddy/credential"(request) {
      const { account } = requireSignedIn(state, request);
      const token = newId("wbc-");
      const expiresAt = Date.now() + CREDENTIAL_MS;
      issued.set(token, { accountId: account.id, expiresAt });
      return { token, expiresAt };
    },

    "POST /v1/chat/completions"(request, response) {
      requireCredential(request);
      requireClient(request);
      answerChat(parseJsonObject(request.body), response);
    },
  };
}
