// ChatGPT's backend: the Codex API and the usage API, for a signed-in account.

import { parseJsonObject, Refusal, type Endpoints, type ServiceRequest } from "../http";
import type { ModelRequest, ScriptedModel } from "../model";
import type { ProviderState } from "../providerState";

export function chatgptEndpoints(state: ProviderState, model: ScriptedModel): Endpoints {
  function requireAccount({ headers }: ServiceRequest): void {
    if (headers.authorization !== `Bearer ${state.accessToken}`) {
      throw new Refusal(401, "token_expired", "Provided authentication token is expired.");
    }
    if (headers["chatgpt-account-id"] !== state.workspace) {
      throw new Refusal(403, "workspace_mismatch", "wrong workspace");
    }
  }

  return {
    "GET /backend-api/codex/models"(request) {
      requireAccount(request);
      return { models: [{ slug: "gpt-5.2" }, { slug: "hidden", visibility: "hide" }] };
    },

    async "POST /backend-api/codex/responses"(request, response) {
      requireAccount(request);
      const body = parseJsonObject(request.body);
      if (body.stream !== true || body.store !== false) {
        throw new Refusal(400, "invalid_request", "stream must be true and store false");
      }
      await model.answer(body as ModelRequest, response, () => {});
    },

    "GET /backend-api/wham/usage"(request) {
      requireAccount(request);
      return {
        plan_type: "plus",
        rate_limit: {
          allowed: true,
          primary_window: {
            used_percent: 20,
            limit_window_seconds: 18_000,
            reset_after_seconds: 600,
          },
        },
        credits: { balance: "0", unlimited: false },
      };
    },

    "GET /backend-api/wham/rate-limit-reset-credits"(request) {
      requireAccount(request);
      return { available_count: state.resetCredits };
    },

    async "POST /backend-api/wham/rate-limit-reset-credits/consume"(request) {
      requireAccount(request);
      const id = String(parseJsonObject(request.body).redeem_request_id ?? "");
      state.consumeRequests.push(id);
      await state.consumeGate;
      // The same id spends no second credit.
      if (!state.redeemed.has(id)) {
        if (state.resetCredits === 0) throw new Refusal(409, "no_credits", "no credits left");
        state.resetCredits -= 1;
        state.redeemed.add(id);
      }
      return { ok: true };
    },
  };
}
