// A relay service of the user's own choosing, on loopback: it lists its models and answers the
// Responses API with the scripted model, for callers that bring its key.

import { once } from "node:events";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { buffer } from "node:stream/consumers";
import {
  findHandler,
  parseJsonObject,
  Refusal,
  sendJson,
  sendRefusal,
  type Endpoints,
  type ServiceRequest,
} from "./http";
import { answerChat } from "./chatCompletions";
import { type ModelRequest, ScriptedModel } from "./model";

export class ThirdPartyRelay {
  readonly model = new ScriptedModel();
  /** What has arrived, oldest first, also what was refused. */
  readonly received: ServiceRequest[] = [];
  private readonly server = createServer({ keepAliveTimeout: 0 }, (incoming, response) => {
    this.serve(incoming, response).catch((error: unknown) => {
      if (response.headersSent) return response.destroy();
      const refusal =
        error instanceof Refusal ? error : new Refusal(500, "internal_error", String(error));
      sendRefusal(response, refusal);
    });
  });
  private readonly endpoints: Endpoints;

  private constructor(
    readonly apiKey: string,
    readonly models: string[],
  ) {
    this.endpoints = {
      "GET /v1/models": (request) => {
        this.authorize(request);
        return { object: "list", data: this.models.map((id) => ({ id, object: "model" })) };
      },
      "POST /v1/chat/completions": (request, response) => {
        this.authorize(request);
        answerChat(parseJsonObject(request.body), response);
      },
      "POST /v1/responses": async (request, response) => {
        this.authorize(request);
        await this.model.answer(parseJsonObject(request.body) as ModelRequest, response, () => {});
      },
    };
  }

  static async start(apiKey: string, models: string[]): Promise<ThirdPartyRelay> {
    const relay = new ThirdPartyRelay(apiKey, models);
    await once(relay.server.listen(0, "127.0.0.1"), "listening");
    return relay;
  }

  /** The base URL that a user types in. */
  get baseUrl(): string {
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}/v1`;
  }

  requestsTo(path: string): ServiceRequest[] {
    return this.received.filter((request) => request.url.pathname === path);
  }

  async stop(): Promise<void> {
    const closed = once(this.server.close(), "close");
    this.server.closeAllConnections();
    await closed;
  }

  private authorize({ headers }: ServiceRequest): void {
    if (headers.authorization !== `Bearer ${this.apiKey}`) {
      throw new Refusal(401, "invalid_api_key", "Incorrect API key provided");
    }
  }

  private async serve(incoming: IncomingMessage, response: ServerResponse) {
    const request: ServiceRequest = {
      route: "relay",
      method: incoming.method ?? "",
      url: new URL(`http://127.0.0.1${incoming.url}`),
      headers: incoming.headers,
      body: await buffer(incoming),
    };
    this.received.push(request);
    const answer = await findHandler(this.endpoints, request)(request, response);
    if (answer !== undefined) sendJson(response, 200, answer);
  }
}
