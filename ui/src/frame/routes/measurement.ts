import { createStore, type StoreApi, useStore } from "zustand";
import type { RouteEntry } from "@/frame/service/records";
import { pingRoute } from "@/frame/service/transport";
import { normalizeRouteAddress, originOf, RouteError } from "./address";
import {
  CUSTOM_ID_PREFIX,
  isRouteName,
  MAX_CUSTOM_ROUTES,
  originUnder,
  routeAt,
  type RoutePreferences,
} from "./catalog";
import {
  type HeartbeatSample,
  LatencyTable,
  type Measurement,
  type Ping,
  probeRoute,
} from "./latency";
import { onEndpointChanged, routeState, type RouteStateStore } from "./state";

/** While the route in use is down, it is looked at this often, so that the UI recovers by itself. */
const RECHECK_MS = 10_000;

export interface RouteView {
  /** A measurement is in flight. */
  isFetching: boolean;
  routes: RouteEntry[];
  /** By route id. */
  measurements: Record<string, Measurement | undefined>;
  /** The route in use. */
  chosenId: string | null;
  manualId: string | null;
  /** A route is pinned, but another one is in use. */
  manualOverridden: boolean;
  /** The last measurement of the route in use failed. */
  isError: boolean;
}

/**
 * Measures the routes, moves to the best one, and carries out the user's choices. Those run one
 * after another, and each keeps a measurement that it overlaps from moving the route.
 */
export class RouteMeasurement {
  readonly view: StoreApi<RouteView>;
  readonly #latencies = new LatencyTable();
  #generation = 0;
  #inFlight: Promise<void> | undefined;
  #actions: Promise<unknown> = Promise.resolve();
  #recheckTimer: ReturnType<typeof setTimeout> | undefined;
  #started = false;

  constructor(
    private readonly state: RouteStateStore,
    private readonly ping: Ping,
  ) {
    this.view = createStore(() => this.#snapshot());
  }

  /** Makes the first measurement, once. For the main window only. */
  start(): void {
    if (this.#started) return;
    this.#started = true;
    onEndpointChanged(() => this.#publish());
    // A request that found no answer tells at once what the next measurement would.
    this.state.onUnanswered((origin) =>
      this.recordHeartbeatLatency({ origin, kind: "failure", atMs: Date.now() }),
    );
    this.#run().catch((error) => console.error("[network-route] startup failed", error));
  }

  refreshRouteCatalog(): Promise<void> {
    return this.#run({ reloadCatalog: true });
  }

  /** Measures afresh, disowning a measurement in flight. For when the network has changed. */
  remeasureRoutes(): Promise<void> {
    this.#generation += 1;
    this.#inFlight = undefined;
    return this.#run();
  }

  recordHeartbeatLatency(sample: HeartbeatSample): void {
    this.#latencies.recordHeartbeat(sample);
    this.#publish();
  }

  /** Pins a route; null goes back to the automatic choice. */
  pickManualRoute(manualId: string | null): Promise<void> {
    return this.#act(async (preferences) => {
      if (manualId === null) return [await this.#bestOrigin(null), { ...preferences, manualId }];
      const route = this.state.catalog.routes.find(({ id }) => id === manualId);
      if (!route) throw new RouteError("线路已不在清单中，请更新清单后重试。");
      return [originOf(route), { ...preferences, manualId }];
    });
  }

  /** Adds a route of the user's own, and pins it. */
  addCustomRoute(typedName: string, address: string): Promise<void> {
    return this.#act(async (preferences) => {
      const origin = normalizeRouteAddress(address, this.state.development);
      const name = typedName.trim();
      if (!isRouteName(name)) throw new RouteError("请输入不超过 40 字的线路名称");
      if (preferences.custom.length >= MAX_CUSTOM_ROUTES) {
        throw new RouteError("最多可添加 20 条自定义线路");
      }
      if (routeAt(this.state.catalog.routes, origin)) throw new RouteError("此线路地址已在清单中");
      const id = CUSTOM_ID_PREFIX + crypto.randomUUID();
      const custom = [...preferences.custom, { id, name, baseUrl: `${origin}/v1`, primary: false }];
      return [origin, { ...preferences, custom, manualId: id }];
    });
  }

  removeCustomRoute(id: string): Promise<void> {
    return this.#act(async ({ catalog, custom, manualId }) => {
      const kept = custom.filter((route) => route.id !== id);
      if (kept.length === custom.length) throw new RouteError("此自定义线路已不存在。");
      const preferences = { catalog, custom: kept, manualId: manualId === id ? null : manualId };
      return [originUnder(preferences, this.state.origin), preferences];
    });
  }

  /** Commits the origin and preferences that `decide` makes of the current preferences. */
  #act(decide: (current: RoutePreferences) => Promise<[string, RoutePreferences]>): Promise<void> {
    this.#generation += 1;
    const action = this.#actions.then(async () => {
      await this.state.ensureReady();
      const { preferences, revision } = this.state;
      const [origin, next] = await decide(preferences);
      if (!(await this.state.commit(origin, next, revision))) {
        throw new RouteError("线路状态已更新，请重试此次操作。");
      }
    });
    this.#actions = action.catch(() => {});
    return action.finally(() => this.#publish());
  }

  #run({ reloadCatalog = false } = {}): Promise<void> {
    if (this.#inFlight) return this.#inFlight;
    const run = this.#measureAndChoose(reloadCatalog).finally(() => {
      if (this.#inFlight !== run) return;
      this.#inFlight = undefined;
      this.#publish();
    });
    this.#inFlight = run;
    this.#publish();
    return run;
  }

  async #measureAndChoose(reloadCatalog: boolean): Promise<void> {
    const generation = this.#generation;
    await this.state.ensureReady();
    if (reloadCatalog && !(await this.#adoptLatestCatalog())) return;

    const { revision, catalog } = this.state;
    const probes = await Promise.all(catalog.routes.map((route) => probeRoute(route, this.ping)));
    if (generation !== this.#generation || revision !== this.state.revision) return;
    this.#latencies.replaceProbes(probes);
    this.#publish();

    const origin = await this.#bestOrigin(this.state.preferences.manualId);
    if (generation !== this.#generation) return;
    await this.state.commit(origin, this.state.preferences, revision);
  }

  async #adoptLatestCatalog(): Promise<boolean> {
    const { revision } = this.state;
    const catalog = await this.state.reloadCatalog();
    if (revision !== this.state.revision) return false;
    const preferences = { ...this.state.preferences, catalog };
    return this.state.commit(originUnder(preferences, this.state.origin), preferences, revision);
  }

  #bestOrigin(manualId: string | null): Promise<string> {
    const samples = this.state.catalog.routes.map((route) => this.#latencies.sample(route));
    return this.state.choose(samples, manualId);
  }

  #snapshot(): RouteView {
    const { catalog, activeRoute, preferences } = this.state;
    const { manualId } = preferences;
    const measured = catalog.routes.map((route) => [route.id, this.#latencies.latest(route)]);
    return {
      isFetching: this.#inFlight !== undefined,
      routes: catalog.routes,
      measurements: Object.fromEntries(measured),
      chosenId: activeRoute?.id ?? null,
      manualId,
      manualOverridden: !!activeRoute && manualId !== null && manualId !== activeRoute.id,
      isError: !!activeRoute && this.#latencies.latest(activeRoute)?.kind === "failure",
    };
  }

  #publish(): void {
    const view = this.#snapshot();
    this.view.setState(view, true);
    if (!view.isError || view.isFetching) {
      clearTimeout(this.#recheckTimer);
      this.#recheckTimer = undefined;
      return;
    }
    // Each failed request of the window tells of the same outage: it must not put the look off.
    if (this.#recheckTimer !== undefined) return;
    this.#recheckTimer = setTimeout(() => {
      this.#recheckTimer = undefined;
      this.#run().catch((error) => console.warn("[network-route] recheck failed", error));
    }, RECHECK_MS);
  }
}

export const routeMeasurement = new RouteMeasurement(routeState, pingRoute);

export const useRouteView = () => useStore(routeMeasurement.view);
