// The providers' own servers, on loopback over TLS: the authorization service and ChatGPT's backend
// answer on one origin, as the product settings of a test name it for both. The state is plain data.

import { once } from "node:events";
import { mkdtempSync, rmSync } from "node:fs";
import type { IncomingMessage, ServerResponse } from "node:http";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buffer } from "node:stream/consumers";
import { chatgptEndpoints } from "./areas/chatgpt";
import { makeCertificates } from "./certificates";
import { providerAuthEndpoints } from "./areas/providerAuth";
import { findHandler, Refusal, sendJson, type Endpoints, type ServiceRequest } from "./http";
import { ScriptedModel } from "./model";
import { AUTH_CLAIM, initialProviderState, type ProviderState } from "./providerState";

const CLIENT_ID = "app_StandInClient0000000000";

export class ProviderStandIn {
  readonly state: ProviderState = initialProviderState(CLIENT_ID);
  readonly model = new ScriptedModel();
  /** What has arrived, oldest first. */
  readonly received: ServiceRequest[] = [];
  private readonly endpoints: Endpoints;

  static async start(): Promise<ProviderStandIn> {
    const folder = mkdtempSync(join(tmpdir(), "pelmora-provider-"));
    const provider = new ProviderStandIn(folder, makeCertificates(folder));
    await once(provider.server.listen(0, "127.0.0.1"), "listening");
    return provider;
  }

  private readonly server: Server;

  private constructor(
    private readonly folder: string,
    private readonly certificates: ReturnType<typeof makeCertificates>,
  ) {
    this.endpoints = {
      ...providerAuthEndpoints(this.state),
      ...chatgptEndpoints(this.state, this.model),
    };
    this.server = createServer(
      { key: certificates.key, cert: certificates.cert, keepAliveTimeout: 0 },
      (incoming, response) => {
        this.serve(incoming, response).catch((error: unknown) => {
          if (response.headersSent) return response.destroy();
          const refusal =
            error instanceof Refusal ? error : new Refusal(500, "internal_error", String(error));
          sendJson(response, refusal.status, {
            error: { code: refusal.code, message: refusal.message },
          });
        });
      },
    );
  }

  get origin(): string {
    return `https://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  /** The CA that a client must trust to reach this origin. */
  get caFile(): string {
    return this.certificates.ca;
  }

  /** What to lay over the product settings so that Pelmora signs accounts in here. */
  productSettings() {
    const providers = {
      authOrigin: this.origin,
      chatgptOrigin: this.origin,
      clientId: CLIENT_ID,
      authClaim: AUTH_CLAIM,
    };
    return { providers, testCaFile: this.caFile };
  }

  requestsTo(path: string): ServiceRequest[] {
    return this.received.filter((request) => request.url.pathname === path);
  }

  async stop(): Promise<void> {
    const closed = once(this.server.close(), "close");
    this.server.closeAllConnections();
    await closed;
    rmSync(this.folder, { recursive: true, force: true });
  }

  private async serve(incoming: IncomingMessage, response: ServerResponse) {
    const request: ServiceRequest = {
      route: "provider",
      method: incoming.method ?? "",
      url: new URL(this.origin + incoming.url),
      headers: incoming.headers,
      body: await buffer(incoming),
    };
    this.received.push(request);
    const answer = await findHandler(this.endpoints, request)(request, response);
    if (answer !== undefined) sendJson(response, 200, answer);
  }
}
