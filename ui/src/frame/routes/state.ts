import { invoke, listen } from "@/frame/bridge";
import { errorMessage } from "@/frame/service/errors";
import type { RouteCatalog, RouteEntry } from "@/frame/service/records";
import type { RouteFetchError } from "@/frame/service/transport";
import { RouteError } from "./address";
import {
  builtInCatalog,
  effectiveRouteCatalog,
  originUnder,
  routeAt,
  type RoutePreferences,
  validateRouteCatalog,
} from "./catalog";
import { readLegacyRouteChoices } from "./legacy";

const ROUTE_CHANGED = "desktop-network-route-changed";
const ENDPOINT_CHANGED = "pelmora:api-endpoint-changed";
const COMMIT_ATTEMPTS = 3;
const REPEATABLE_METHODS = ["GET", "HEAD", "OPTIONS"];

export interface RouteState {
  origin: string;
  origins: string[];
  revision: number;
  preferences: RoutePreferences | null;
}

export interface RouteSample {
  origin: string;
  ms: number | null;
}

export interface EndpointChange {
  kind: "primary" | "backup";
  origin: string;
  reason: "native_route_changed";
  originChanged: boolean;
}

/** Calls `listener` after each change of the route state, until the returned function is called. */
export function onEndpointChanged(listener: (change: EndpointChange) => void): () => void {
  const handle = (event: Event) => listener((event as CustomEvent<EndpointChange>).detail);
  window.addEventListener(ENDPOINT_CHANGED, handle);
  return () => window.removeEventListener(ENDPOINT_CHANGED, handle);
}

/**
 * The page's mirror of the route state. The back end owns that state and may switch routes by
 * itself at any time, so every change names the revision that it builds on.
 */
export class RouteStateStore {
  /** Hears of trouble that is worked around, or that no caller could explain. */
  onTrouble: (message: string, detail: string) => void = () => {};

  #state: RouteState = {
    origin: originUnder({ catalog: builtInCatalog(), custom: [], manualId: null }, ""),
    origins: [],
    revision: -1,
    preferences: null,
  };
  #development: boolean | undefined;
  #listening = false;
  #ready: Promise<void> | undefined;
  #catalog: RouteCatalog | undefined;
  #catalogLoad: Promise<RouteCatalog> | undefined;
  readonly #unansweredListeners = new Set<(origin: string) => void>();

  get origin(): string {
    return this.#state.origin;
  }

  get revision(): number {
    return this.#state.revision;
  }

  get preferences(): RoutePreferences {
    return this.#state.preferences ?? { catalog: builtInCatalog(), custom: [], manualId: null };
  }

  /** The effective catalog: every route that can be chosen. */
  get catalog(): RouteCatalog {
    return effectiveRouteCatalog(this.#state.preferences);
  }

  get activeRoute(): RouteEntry | undefined {
    return routeAt(this.catalog.routes, this.origin);
  }

  /** False until the back end has said otherwise, which it has once the state is ready. */
  get development(): boolean {
    return this.#development ?? false;
  }

  /** Resolves once the back end has a catalog and a route. After a failure, it starts anew. */
  ensureReady(): Promise<void> {
    return (this.#ready ??= this.#prepare().catch((error) => {
      this.#ready = undefined;
      throw error;
    }));
  }

  /** Fetches the catalog anew. Never fails: the last resort is the built-in one. */
  reloadCatalog(): Promise<RouteCatalog> {
    return (this.#catalogLoad ??= this.#fetchCatalog().then((catalog) => {
      this.#catalogLoad = undefined;
      return (this.#catalog = catalog);
    }));
  }

  /** Resolves to false when another change has come first. */
  async commit(origin: string, preferences: RoutePreferences, expectedRevision: number) {
    const { status, state } = await invoke<{ status: "applied" | "superseded"; state: RouteState }>(
      "configure_network_route",
      { origin, preferences, expectedRevision },
    );
    this.#accept(state);
    return status === "applied";
  }

  /** The origin that the back end would use, given these latencies. Changes nothing. */
  choose(samples: RouteSample[], manualId: string | null): Promise<string> {
    return invoke("choose_network_route", { samples, manualId });
  }

  /** Leaves a failed route, and resolves to the origin to repeat the request on, if it may be. */
  async failoverForRequest(method: string, error: RouteFetchError): Promise<string | null> {
    await this.ensureReady();
    if (!error.route) return null;
    const origin = await invoke<string | null>("failover_network_route", { failed: error.route });
    const neverArrived = error.name === "RouteConnectError";
    return neverArrived || REPEATABLE_METHODS.includes(method.toUpperCase()) ? origin : null;
  }

  /** A service request found no answer on `origin`. */
  reportUnanswered(origin: string): void {
    for (const listener of this.#unansweredListeners) listener(origin);
  }

  onUnanswered(listener: (origin: string) => void): () => void {
    this.#unansweredListeners.add(listener);
    return () => this.#unansweredListeners.delete(listener);
  }

  #accept(state: RouteState): void {
    if (state.revision <= this.revision) return;
    const originChanged = state.origin !== this.origin;
    this.#state = state;
    const detail: EndpointChange = {
      kind: this.activeRoute?.primary ? "primary" : "backup",
      origin: state.origin,
      reason: "native_route_changed",
      originChanged,
    };
    window.dispatchEvent(new CustomEvent(ENDPOINT_CHANGED, { detail }));
  }

  async #prepare(): Promise<void> {
    if (!this.#listening) listen<RouteState>(ROUTE_CHANGED, (state) => this.#accept(state));
    this.#listening = true;
    this.#development ??= await invoke<boolean>("network_route_is_dev");
    this.#accept(await invoke<RouteState>("network_route_snapshot"));
    const catalog = this.#catalog ?? (await this.reloadCatalog());

    for (let attempt = 0; attempt < COMMIT_ATTEMPTS; attempt++) {
      if (await this.#commitCatalog(catalog)) return;
    }
    this.onTrouble(
      "线路清单未能提交，本次运行使用内置兜底线路",
      `attempts=${COMMIT_ATTEMPTS} version=${catalog.version} origin=${this.origin}`,
    );
    throw new RouteError("线路清单提交持续被并发切线顶掉");
  }

  #commitCatalog(catalog: RouteCatalog): Promise<boolean> {
    const stored = this.#state.preferences;
    const { custom, manualId, lastUsedId } = stored
      ? { ...stored, lastUsedId: null }
      : readLegacyRouteChoices(this.development);
    const preferences = { catalog, custom, manualId };
    const origin = originUnder(preferences, this.origin, lastUsedId);
    return this.commit(origin, preferences, this.revision);
  }

  async #fetchCatalog(): Promise<RouteCatalog> {
    for (const source of ["oss", "site"]) {
      try {
        // The site publishes the production catalog only.
        if (this.development && source === "site") {
          throw new Error("Development uses its dedicated OSS catalog or built-in routes");
        }
        const fetched = await invoke<unknown>("fetch_relay_route_catalog", { source });
        return validateRouteCatalog(fetched, this.development);
      } catch (error) {
        this.onTrouble("线路清单来源读取失败", errorMessage(error));
      }
    }
    return builtInCatalog();
  }
}

export const routeState = new RouteStateStore();
