// The provider's authorization service: device sign-in and the token endpoint.

import { parseJsonObject, Refusal, type Endpoints } from "../http";
import type { ProviderState } from "../providerState";
import { issueTokens } from "../providerState";

export function providerAuthEndpoints(state: ProviderState): Endpoints {
  const requireClientId = (clientId: unknown) => {
    if (clientId !== state.clientId) throw new Refusal(401, "invalid_client", "unknown client");
  };

  return {
    "POST /api/accounts/deviceauth/usercode"(request) {
      requireClientId(parseJsonObject(request.body).client_id);
      state.deviceCode = { deviceAuthId: `dev-${state.deviceCodes++}`, userCode: "PELM-0RA1" };
      return {
        device_auth_id: state.deviceCode.deviceAuthId,
        user_code: state.deviceCode.userCode,
        interval: "1",
        expires_in: 600,
      };
    },

    async "POST /api/accounts/deviceauth/token"(request, response) {
      state.tokenPolls += 1;
      await state.tokenPollGate;
      const body = parseJsonObject(request.body);
      if (body.device_auth_id !== state.deviceCode?.deviceAuthId) {
        throw new Refusal(400, "invalid_request", "unknown device code");
      }
      if (state.slowDowns > 0) {
        state.slowDowns -= 1;
        response.writeHead(400, { "content-type": "application/json" });
        return void response.end(JSON.stringify({ error: "slow_down" }));
      }
      if (!state.approved) {
        response.writeHead(403, { "content-type": "application/json" });
        return void response.end("{}");
      }
      return { authorization_code: "code-1", code_verifier: "verifier-1" };
    },

    "POST /oauth/token"(request, response) {
      const form = new URLSearchParams(request.body.toString());
      requireClientId(form.get("client_id"));
      if (form.get("grant_type") === "refresh_token") {
        // Single use: every exchange rotates it.
        if (!state.refreshTokens.delete(form.get("refresh_token") ?? "")) {
          response.writeHead(400, { "content-type": "application/json" });
          return void response.end(JSON.stringify({ error: "refresh_token_reused" }));
        }
      } else if (form.get("code") !== "code-1" || form.get("code_verifier") !== "verifier-1") {
        throw new Refusal(400, "invalid_grant", "bad code");
      }
      state.exchanges += 1;
      const { accessToken, refreshToken } = issueTokens(state);
      return {
        access_token: accessToken,
        id_token: accessToken,
        refresh_token: refreshToken,
        expires_in: state.tokenLifetime,
      };
    },
  };
}
