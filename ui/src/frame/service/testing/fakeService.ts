import { beforeEach } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { builtInCatalog } from "@/frame/routes/catalog";
import type { RouteSample, RouteState } from "@/frame/routes/state";
import type { ClientErrorReport } from "../reports";

export interface FakeRequest {
  method: string;
  url: URL;
  headers: Record<string, string>;
  body: unknown;
}

/** Its result is answered as JSON with status 200, unless it is a `Reply`. */
type Handler = (request: FakeRequest) => unknown;

export class Reply {
  constructor(
    readonly status: number,
    readonly body = "",
  ) {}

  static refusal(status: number, code: string, message?: string): Reply {
    return new Reply(status, JSON.stringify({ error: { code, message } }));
  }
}

type Configure = Pick<RouteState, "origin" | "preferences"> & { expectedRevision: number };
type Fetch = Omit<FakeRequest, "url" | "body"> & { url: string; body: string | null };

/**
 * The back end's route commands and the service behind them, for unit tests; importing this file
 * puts them behind the fake bridge. An endpoint is not found until the test gives it a handler.
 */
class FakeService {
  route: RouteState = { origin: "", origins: [], revision: 0, preferences: null };
  #requests: FakeRequest[] = [];
  #handlers = new Map<string, Handler>();

  /** `endpoint` is a method and a path, as in "GET /api/status". */
  answer(endpoint: string, handler: Handler): void {
    this.#handlers.set(endpoint, handler);
  }

  /** Has an endpoint fail in transport, as the back end would tell it. */
  cutOff(endpoint: string, cause: "connect" | "timeout", origin?: string): void {
    const handler = this.#handlers.get(endpoint);
    this.answer(endpoint, (request) => {
      if (origin && request.url.origin !== origin) return handler?.(request);
      throw { cause, route: { origin: this.route.origin, revision: this.route.revision } };
    });
  }

  requestsTo(path: string): FakeRequest[] {
    return this.#requests.filter(({ url }) => url.pathname === path);
  }

  /** The error reports that have arrived. */
  get reports(): ClientErrorReport[] {
    return this.requestsTo("/api/log/client").map(({ body }) => body as ClientErrorReport);
  }

  /** Changes the route state as the back end does by itself. */
  switchRoute(changes: Partial<RouteState>): void {
    this.route = { ...this.route, ...changes, revision: this.route.revision + 1 };
    fakeBridge.emit("desktop-network-route-changed", this.route);
  }

  /** The route state stays, because the page's mirror of it outlives a test too. */
  reset(): void {
    this.#requests = [];
    this.#handlers.clear();
    fakeBridge.handle("network_route_is_dev", () => false);
    fakeBridge.handle("network_route_snapshot", () => this.route);
    fakeBridge.handle("fetch_relay_route_catalog", builtInCatalog);
    fakeBridge.handle("failover_network_route", () => null);
    fakeBridge.handle<Configure>("configure_network_route", (args) => this.#configure(args));
    fakeBridge.handle<Fetch>("desktop_route_fetch", (args) => this.#fetch(args));
    fakeBridge.handle<{ samples: RouteSample[] }>("choose_network_route", ({ samples }) => {
      const usable = samples.filter(({ ms }) => ms !== null);
      return (usable.sort((a, b) => a.ms! - b.ms!)[0] ?? samples[0])?.origin;
    });
  }

  #configure({ origin, preferences, expectedRevision }: Configure) {
    const applies = expectedRevision === this.route.revision;
    if (applies) this.switchRoute({ origin, preferences });
    return { status: applies ? "applied" : "superseded", state: this.route };
  }

  async #fetch({ method, url, headers, body }: Fetch) {
    const request = { method, url: new URL(url), headers, body: JSON.parse(body ?? "null") };
    this.#requests.push(request);
    const handler = this.#handlers.get(`${method} ${request.url.pathname}`);
    const answer = handler ? await handler(request) : Reply.refusal(404, "not_found", "接口不存在");
    const reply = answer instanceof Reply ? answer : new Reply(200, JSON.stringify(answer));
    return { ...reply, headers: {} };
  }
}

export const fakeService = new FakeService();
beforeEach(() => fakeService.reset());
