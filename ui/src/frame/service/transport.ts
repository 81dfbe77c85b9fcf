// Requests go through the back end, so that its active route and the user's proxy apply.

import { invoke, product } from "@/frame/bridge";
import { RelayOfflineError } from "./errors";

const DEFAULT_TIMEOUT_MS = 20_000;
const PROBE_TIMEOUT_MS = 10_000;

/** Names the route that an attempt used, so that a late failure cannot move a newer route. */
export interface RouteToken {
  origin: string;
  revision: number;
}

export interface RouteRequest {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  timeoutMs?: number;
  /** False sends the request to the address's own origin rather than to the active route. */
  useActiveRoute?: boolean;
}

export interface RouteResponse {
  /** Whether the status is 2xx. */
  ok: boolean;
  status: number;
  /** By lower-case name. */
  headers: Record<string, string | undefined>;
  body: string;
}

/** No answer came. After a "RouteConnectError" the request is known not to have arrived. */
export class RouteFetchError extends Error {
  override readonly name: "RouteConnectError" | "AbortError";
  readonly route: RouteToken | undefined;

  constructor(failure: { cause?: string; route?: RouteToken } | null) {
    super("线路请求失败");
    this.name = failure?.cause === "connect" ? "RouteConnectError" : "AbortError";
    this.route = failure?.route;
  }
}

export function clientHeaders(): Record<string, string> {
  return {
    "x-pelmora-client": "desktop",
    "x-pelmora-client-version": product.version,
    "x-pelmora-client-channel": "web",
    // The same as the gateway sends: the service knows this client under no other platform.
    "x-pelmora-client-platform": "windows",
  };
}

/** Resolves for every status; throws `RouteFetchError`. */
export async function routeFetch(url: string, request: RouteRequest = {}): Promise<RouteResponse> {
  const headers = Object.entries(request.headers ?? {});
  const answer = await invoke<Omit<RouteResponse, "ok">>("desktop_route_fetch", {
    url,
    method: request.method ?? "GET",
    headers: Object.fromEntries(headers.map(([name, value]) => [name.toLowerCase(), value])),
    body: request.body ?? null,
    timeoutMs: request.timeoutMs ?? DEFAULT_TIMEOUT_MS,
    useActiveRoute: request.useActiveRoute ?? true,
  }).catch((failure) => {
    throw new RouteFetchError(failure);
  });
  return { ...answer, ok: answer.status >= 200 && answer.status < 300 };
}

/** The body's JSON value: null for an empty body, undefined for one that is no JSON. */
export function jsonBody({ body }: RouteResponse): unknown {
  try {
    return body === "" ? null : JSON.parse(body);
  } catch {
    return undefined;
  }
}

/** The round trip to one route in whole milliseconds. Throws unless the service answers there. */
export async function pingRoute(baseUrl: string): Promise<number> {
  const uncached = `${Date.now()}-${Math.random().toString(36).slice(2)}`;
  const url = `${new URL(baseUrl).origin}/api/health?routeProbe=${uncached}`;
  const request = { headers: clientHeaders(), timeoutMs: PROBE_TIMEOUT_MS, useActiveRoute: false };
  const start = performance.now();
  const response = await routeFetch(url, request).catch(() => {
    throw new RelayOfflineError();
  });
  if (!response.ok) throw new Error(`线路返回 ${response.status}`);
  const health = jsonBody(response) as { ok?: unknown } | null | undefined;
  if (health?.ok !== true) throw new Error("线路返回的不是中转站响应");
  return Math.round(performance.now() - start);
}
