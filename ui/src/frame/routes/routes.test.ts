import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { fakeService } from "@/frame/service/testing/fakeService";
import { builtInCatalog } from "./catalog";
import { RouteMeasurement } from "./measurement";
import { routeErrorText, routePickerView } from "./picker";
import { relayConfigRoute, resolveRelayConfigRoute } from "./relayConfig";
import { onEndpointChanged, routeState, RouteStateStore } from "./state";

const FIRST = "https://r1.relay.example";
const SECOND = "https://r2.relay.example";
const OWN = "https://own.example";

let state: RouteStateStore;
let routes: RouteMeasurement;
/** What a ping to each origin takes; one that is missing here is down. */
let latency: Record<string, number | Promise<number>>;

beforeEach(() => {
  vi.useFakeTimers();
  fakeService.route = { origin: "", origins: [], revision: 0, preferences: null };
  latency = { [FIRST]: 80, [SECOND]: 20 };
  state = new RouteStateStore();
  state.onTrouble = vi.fn();
  routes = new RouteMeasurement(
    state,
    async (baseUrl) => latency[new URL(baseUrl).origin] ?? Promise.reject(),
  );
});

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

const picker = () => routePickerView(routes.view.getState());

describe("getting ready", () => {
  test("takes the site's catalog when the storage's is bad, and else the built-in one", async () => {
    fakeBridge.handle("fetch_relay_route_catalog", ({ source }) =>
      source === "site" ? { ...builtInCatalog(), version: "site" } : "<html>",
    );
    await state.ensureReady();
    expect(fakeService.route).toMatchObject({
      origin: FIRST,
      preferences: { catalog: { version: "site" } },
    });

    fakeBridge.handle("fetch_relay_route_catalog", () => Promise.reject("连不上"));
    expect((await state.reloadCatalog()).version).toBe("builtin");
    expect(state.onTrouble).toHaveBeenLastCalledWith("线路清单来源读取失败", "连不上");
  });

  test("carries over the usable choices of an older version", async () => {
    const own = { id: "custom:1", name: "自己的", baseUrl: OWN };
    const stored = [own, own, null, { ...own, id: "custom:2", baseUrl: "http://10.0.0.1" }];
    localStorage.setItem("pelmora.networkRoutes.custom", JSON.stringify(stored));
    localStorage.setItem("pelmora.relayRouteManual", "custom:1");

    await state.ensureReady();

    expect(fakeService.route).toMatchObject({
      origin: OWN,
      preferences: { manualId: "custom:1", custom: [{ id: "custom:1", baseUrl: `${OWN}/v1` }] },
    });
  });

  test("gives up after three lost races, and starts anew for the next caller", async () => {
    fakeBridge.handle("configure_network_route", () => ({
      status: "superseded",
      state: fakeService.route,
    }));
    await expect(state.ensureReady()).rejects.toThrow("线路清单提交持续被并发切线顶掉");
    expect(fakeBridge.callsOf("configure_network_route")).toHaveLength(3);

    fakeService.reset();
    await state.ensureReady();
    expect(state.origin).toBe(FIRST);
  });
});

test("the mirror follows the back end, but never backwards", async () => {
  await state.ensureReady();
  const before = fakeService.route;
  fakeService.switchRoute({ origin: SECOND });
  const heard = vi.fn();
  const stop = onEndpointChanged(heard);

  for (const revision of [before.revision, state.revision]) {
    fakeBridge.emit("desktop-network-route-changed", { ...before, revision });
  }
  stop();

  expect(state.origin).toBe(SECOND);
  expect(heard).not.toHaveBeenCalled();
});

describe("a measurement", () => {
  test("moves to the fastest route", async () => {
    await routes.remeasureRoutes();
    expect(state.origin).toBe(SECOND);
    expect(picker()).toMatchObject({
      automatic: true,
      status: { label: "Pelmora 线路 · 线路二 · 最近一次检测：20ms" },
    });
  });

  test("leaves alone a choice that the user made meanwhile", async () => {
    latency[SECOND] = new Promise((resolve) => setTimeout(resolve, 100, 20));
    const measuring = routes.remeasureRoutes();
    await routes.pickManualRoute("primary");
    expect(picker().rows.map((row) => row.latency.text)).toEqual(["测速中…", "测速中…"]);

    await vi.advanceTimersByTimeAsync(100);
    await measuring;
    expect(state.origin).toBe(FIRST);
  });

  test("keeps the pin of a route that is down", async () => {
    await routes.pickManualRoute("primary");
    delete latency[FIRST];
    await routes.remeasureRoutes();

    expect(picker()).toMatchObject({
      pinned: true,
      status: { name: "线路二", overridden: true },
      rows: [{ overridden: true, latency: { text: "不可用" } }, { chosen: true }],
    });
  });

  test("a pinned route is not said to be stood in for while no route is in use", () => {
    const route = (id: string) => ({
      id,
      name: id,
      baseUrl: `https://${id}.example`,
      primary: false,
    });
    const view = routePickerView({
      isFetching: false,
      routes: [route("r1"), route("r2")],
      measurements: {},
      chosenId: null,
      manualId: "r1",
      manualOverridden: false,
      isError: false,
    });
    expect(view.rows[0]).toMatchObject({ pinnedAside: true, overridden: false });
    expect(view.status).toMatchObject({ name: "Pelmora 线路", overridden: false });
  });

  test("is overruled by a later heartbeat only", async () => {
    await routes.remeasureRoutes();
    routes.recordHeartbeatLatency({ origin: SECOND, kind: "failure", atMs: Date.now() - 1 });
    expect(routes.view.getState().isError).toBe(false);

    routes.recordHeartbeatLatency({ origin: SECOND, kind: "failure", atMs: Date.now() });
    expect(routes.view.getState().isError).toBe(true);
    await routes.pickManualRoute(null);
    expect(state.origin).toBe(FIRST);
  });

  test("takes a service request that found no answer for a failure, until measured again", async () => {
    routes.start();
    await vi.waitFor(() => expect(routes.view.getState().chosenId).toBe("builtin-r2"));
    expect(routes.view.getState().isError).toBe(false);

    delete latency[SECOND];
    state.reportUnanswered(SECOND);
    expect(routes.view.getState().isError).toBe(true);

    latency[SECOND] = 25;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(routes.view.getState()).toMatchObject({ isError: false, chosenId: "builtin-r2" });
  });

  test("is overruled by a later measurement also after the clock has been put back", async () => {
    routes.start();
    await vi.waitFor(() => expect(routes.view.getState().chosenId).toBe("builtin-r2"));
    delete latency[SECOND];
    state.reportUnanswered(SECOND);
    expect(routes.view.getState().isError).toBe(true);

    // The system's clock is corrected by an hour while the service is out of reach, and only
    // the route that failed comes back.
    vi.setSystemTime(Date.now() - 3_600_000);
    latency = { [SECOND]: 25 };
    await vi.advanceTimersByTimeAsync(10_000);
    expect(routes.view.getState()).toMatchObject({ isError: false, chosenId: "builtin-r2" });
    expect(routes.view.getState().measurements["builtin-r2"]).toMatchObject({ kind: "success" });

    // And a heartbeat that began before that measurement still does not overrule it.
    routes.recordHeartbeatLatency({ origin: SECOND, kind: "failure", atMs: Date.now() - 20_000 });
    expect(routes.view.getState().isError).toBe(false);
  });

  test("is repeated until the service is back, and no longer", async () => {
    latency = {};
    await routes.remeasureRoutes();
    await vi.advanceTimersByTimeAsync(25_000);
    expect(routes.view.getState().isError).toBe(true);

    latency = { [FIRST]: 30 };
    await vi.advanceTimersByTimeAsync(10_000);
    expect(routes.view.getState().isError).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  test("is not put off by further failures of the route in use", async () => {
    latency = {};
    routes.start();
    await vi.waitFor(() => expect(routes.view.getState().isError).toBe(true));
    expect(state.origin).toBe(FIRST);

    // The other route is back, while the window's own requests keep failing on this one.
    latency = { [SECOND]: 30 };
    for (let second = 0; second < 12; second += 3) {
      await vi.advanceTimersByTimeAsync(3_000);
      state.reportUnanswered(FIRST);
    }
    expect(routes.view.getState().isError).toBe(false);
    expect(state.origin).toBe(SECOND);
  });
});

test("a route of the user's own is pinned when added, and left when removed", async () => {
  await routes.addCustomRoute(" 应急 ", `${OWN}/`);
  const added = picker().rows[2]!;
  expect(added).toMatchObject({ name: "应急", chosen: true, removable: true });
  expect(await routes.addCustomRoute("又一条", OWN).catch(routeErrorText)).toBe(
    "此线路地址已在清单中",
  );

  await routes.removeCustomRoute(added.id);
  expect(fakeService.route).toMatchObject({ origin: FIRST, preferences: { manualId: null } });
});

test("a choice that loses to a switch by the back end asks to be made again", async () => {
  fakeBridge.handle("choose_network_route", () => {
    fakeService.switchRoute({ origin: SECOND });
    return FIRST;
  });
  await expect(routes.pickManualRoute(null)).rejects.toThrow("线路状态已更新，请重试此次操作。");
  expect(state.origin).toBe(SECOND);
});

test("a relay configuration is pointed at the active route", async () => {
  await routeState.ensureReady();
  fakeService.switchRoute({ origin: SECOND });

  const config = resolveRelayConfigRoute({ baseUrl: "https://elsewhere.example/v1", apiKey: "k" });

  expect(config).toMatchObject({ baseUrl: `${SECOND}/v1`, apiKey: "k" });
  expect(relayConfigRoute(config).name).toBe("线路二");
});
