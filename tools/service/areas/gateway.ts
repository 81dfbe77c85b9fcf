// The service's end of model requests.

import { execFileSync } from "node:child_process";
import { requireClient, requireRelayKey } from "../access";
import { bill, choosePayer } from "../billing";
import { parseJsonObject, Refusal, setHeaders, type Endpoints, type ServiceRequest } from "../http";
import type { ModelRequest, ScriptedModel } from "../model";
import { newId, type ServiceState } from "../state";

const MAX_BODY_BYTES = 64 * 1024 * 1024;

/** Checks the run that a model request names in its run-scope header, for the account. */
export type RunCharge = (token: string, userId: string) => void;

export function gatewayEndpoints(
  state: ServiceState,
  model: ScriptedModel,
  chargeRun?: RunCharge,
): Endpoints {
  function decodedBody({ headers, body }: ServiceRequest): Buffer {
    const encoding = headers["x-pelmora-encoding"];
    if (encoding === undefined) return body;
    if (encoding !== "zstd" || !state.capabilities.encodings.includes(encoding)) {
      throw new Refusal(415, "unsupported_encoding", "不支持的请求编码");
    }
    // Node 20 has no zstd of its own.
    return execFileSync("zstd", ["--decompress", "--stdout"], {
      input: body,
      maxBuffer: MAX_BODY_BYTES,
    });
  }

  return {
    "GET /api/gateway-caps": () => state.capabilities,

    async "POST /v1/responses"(request, response) {
      setHeaders(response, { "x-request-id": newId("req_"), "x-pelmora-timing": "gw=1;up=2" });
      const { account } = requireRelayKey(state, request);
      requireClient(request);
      const runToken = request.headers["x-pelmora-tessary-run"];
      if (typeof runToken === "string") chargeRun?.(runToken, account.id);
      const body = parseJsonObject(decodedBody(request));
      const price = state.prices.find((offered) => offered.model === body.model);
      if (!price) throw new Refusal(404, "model_not_found", `未提供模型 ${body.model}`);
      if (!body.input) throw new Refusal(400, "invalid_request", "参数 input 无效");
      const payer = choosePayer(account);
      await model.answer(body as ModelRequest, response, (usage) =>
        bill(account, payer, price, usage),
      );
    },
  };
}
