// A stand-in for the Pelmora service, on loopback only. Tests start it in their own process;
// `main.ts` runs it as a command.

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { IncomingMessage, ServerResponse } from "node:http";
import { buffer } from "node:stream/consumers";
import type { ServiceAddresses } from "../../ui/src/frame/bridge/product";
import { accountEndpoints } from "./areas/account";
import { deviceEndpoints } from "./areas/devices";
import { gatewayEndpoints } from "./areas/gateway";
import { distributorEndpoints } from "./areas/distributor";
import { invoiceEndpoints } from "./areas/invoices";
import { keyEndpoints } from "./areas/keys";
import { noticeEndpoints } from "./areas/notices";
import { purchaseEndpoints } from "./areas/purchases";
import { relayEndpoints } from "./areas/relay";
import { remoteEndpoints } from "./areas/remote";
import { signInEndpoints } from "./areas/signIn";
import { updateEndpoints } from "./areas/updates";
import { uploadEndpoints } from "./areas/uploads";
import { usageEndpoints } from "./areas/usage";
import { workbuddyEndpoints } from "./areas/workbuddy";
import { workspaceEndpoints } from "./areas/workspaces";
import { makeCertificates } from "./certificates";
import { Faults } from "./faults";
import {
  findHandler,
  Refusal,
  sendJson,
  sendRefusal,
  type Endpoints,
  type ServiceRequest,
} from "./http";
import { ScriptedModel } from "./model";
import { publishDemoCatalogue, SkillHubStandIn } from "./skillHub";
import { Route } from "./route";
import { TeamHubStandIn } from "./teamHub";
import { TessaryStandIn } from "./tessary";
import { acceptTunnel, type OpenedTunnel } from "./tunnel";
import {
  addDevice,
  DEMO_PHONE,
  findAccount,
  initialState,
  newId,
  type Account,
  type ServiceState,
} from "./state";

/** Enough for any test, and a bound for a service that is left running. */
const MAX_KEPT_REQUESTS = 5000;

export interface StandInOptions {
  /** Serves every route over HTTPS, with a certificate authority made for this run. */
  tls?: boolean;
}

export class StandInService {
  readonly faults = new Faults();
  readonly model = new ScriptedModel();
  private readonly certificates: ReturnType<typeof makeCertificatesOnce> | undefined;
  /** The primary route and a second one. */
  readonly routes: readonly [Route, Route];
  /** Publishes the route catalog, and stays up when the routes are stopped. */
  readonly storage: Route;
  /** The skill catalogue, an outside service of its own. */
  readonly skillHub = new SkillHubStandIn();
  /** The team hub that team members' agents ask, below "/remote-ws". */
  readonly teamHub: TeamHubStandIn;
  /** Tessary's run credentials and pushes. */
  readonly tessary: TessaryStandIn;
  private readonly received: ServiceRequest[] = [];
  /** The language fix's tunnels that were opened, oldest first. */
  readonly tunnels: OpenedTunnel[] = [];
  private readonly endpoints: Endpoints;

  static async start(
    state = initialState(),
    options: StandInOptions = {},
  ): Promise<StandInService> {
    const service = new StandInService(state, options);
    await Promise.all([...service.routes, service.storage].map((route) => route.start()));
    await service.skillHub.start();
    return service;
  }

  private constructor(
    readonly state: ServiceState,
    options: StandInOptions,
  ) {
    this.certificates = options.tls ? makeCertificatesOnce() : undefined;
    this.routes = [this.route("primary", "线路一"), this.route("second", "线路二")];
    this.teamHub = new TeamHubStandIn(state);
    this.tessary = new TessaryStandIn(state);
    this.storage = this.route("storage", "存储");
    this.endpoints = {
      ...signInEndpoints(state),
      ...accountEndpoints(state),
      ...deviceEndpoints(state),
      ...workspaceEndpoints(state),
      ...usageEndpoints(state),
      ...noticeEndpoints(state),
      ...relayEndpoints(state, this.routes),
      ...gatewayEndpoints(state, this.model, (token, userId) =>
        this.tessary.chargeRun(token, userId),
      ),
      ...uploadEndpoints(state),
      ...workbuddyEndpoints(state),
      ...updateEndpoints(state),
      ...purchaseEndpoints(state),
      ...keyEndpoints(state),
      ...invoiceEndpoints(state),
      ...distributorEndpoints(state),
      ...remoteEndpoints(state),
      ...this.teamHub.endpoints(),
      ...this.tessary.endpoints(),
    };
    publishDemoCatalogue(this.skillHub);
  }

  async stop(): Promise<void> {
    await Promise.all([...this.routes, this.storage].map((route) => route.stop()));
    await this.skillHub.stop();
    if (this.certificates) rmSync(this.certificates.folder, { recursive: true, force: true });
  }

  /** The CA that a client must trust to reach the routes over HTTPS. */
  get caFile(): string | undefined {
    return this.certificates?.ca;
  }

  /** The primary route's origin. */
  get origin(): string {
    return this.routes[0].origin;
  }

  /** What to put in the file that PELMORA_PRODUCT_FILE names, for Pelmora to use this service. */
  productSettings() {
    const service: Partial<ServiceAddresses> = {
      primaryOrigin: this.routes[0].origin,
      backupOrigin: this.routes[1].origin,
      siteOrigin: this.storage.origin,
      storageOrigin: this.storage.origin,
    };
    return {
      service,
      skillHub: this.skillHub.productSettings(),
      ...(this.caFile && { testCaFile: this.caFile }),
    };
  }

  writeProductFile(path: string): void {
    writeFileSync(path, JSON.stringify(this.productSettings(), null, 2));
  }

  account(phone = DEMO_PHONE): Account {
    const account = findAccount(this.state, phone);
    if (!account) throw new Error(`${phone} has no account`);
    return account;
  }

  /** Signs a computer in without the sign-in steps, and issues its relay key. */
  signIn(deviceId = newId("device_"), account = this.account()) {
    const relayKey = newId("pm-");
    const token = addDevice(account, deviceId, { relayKey }).sessionToken;
    const session = { token, user: { id: account.id, phone: account.phone } };
    return { deviceId, relayKey, session };
  }

  /** The requests that have arrived for a path, oldest first, whatever became of them. */
  requestsTo(path: string): ServiceRequest[] {
    return this.received.filter((request) => request.url.pathname === path);
  }

  private route(id: string, name: string): Route {
    const route: Route = new Route(
      id,
      name,
      (incoming, response) => {
        this.serve(route, incoming, response).catch((error: unknown) => {
          if (response.headersSent || response.destroyed) return response.destroy();
          if (error instanceof Refusal) return sendRefusal(response, error);
          console.error(`[service] ${incoming.method} ${incoming.url} failed:`, error);
          sendRefusal(response, new Refusal(500, "internal_error", "服务内部错误"));
        });
      },
      this.certificates,
      (request, socket) => acceptTunnel(this.state, this.tunnels, request, socket),
    );
    return route;
  }

  private async serve(route: Route, incoming: IncomingMessage, response: ServerResponse) {
    const request: ServiceRequest = {
      route: route.id,
      method: incoming.method ?? "",
      url: new URL(route.origin + incoming.url),
      headers: incoming.headers,
      body: await buffer(incoming),
    };
    if (this.received.push(request) > MAX_KEPT_REQUESTS) this.received.shift();
    if (!(await this.faults.admit(request, response))) return;
    const answer = await findHandler(this.endpoints, request)(request, response);
    if (answer !== undefined) sendJson(response, 200, answer);
  }
}

function makeCertificatesOnce() {
  const folder = mkdtempSync(join(tmpdir(), "pelmora-service-"));
  return { folder, ...makeCertificates(folder) };
}
