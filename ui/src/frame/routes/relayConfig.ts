// The service names its primary route in a relay configuration; the gateway needs the active one.

import type { RelayConfig, RouteEntry } from "@/frame/service/records";
import { withoutTrailingSlash } from "./address";
import { routeState } from "./state";

type Routed = Pick<RelayConfig, "baseUrl" | "routes">;

function defaultRoute({ baseUrl }: Routed): RouteEntry {
  return { id: "primary", name: "默认线路", baseUrl, primary: true };
}

const sameAddress = (a: Routed, b: Routed) =>
  withoutTrailingSlash(a.baseUrl) === withoutTrailingSlash(b.baseUrl);

/** A configuration's routes, the primary first, without blank or repeated ones. */
function relayRouteList(config: Routed): RouteEntry[] {
  const given = config.routes ?? [];
  const first = given.find(({ primary }) => primary) ?? defaultRoute(config);
  const list: RouteEntry[] = [];
  for (const route of [first, ...given.filter(({ primary }) => !primary)]) {
    const isRepeat = list.some((listed) => listed.id === route.id || sameAddress(listed, route));
    if (route.id.trim() && route.name.trim() && !isRepeat) list.push(route);
  }
  return list;
}

/** The configuration with the routes known here, pointing at one of them: the active by default. */
export function resolveRelayConfigRoute<Config extends Routed>(
  config: Config,
  routeId = routeState.activeRoute?.id,
): Config {
  const routes = relayRouteList({ baseUrl: config.baseUrl, routes: routeState.catalog.routes });
  const route = routes.find(({ id }) => id === routeId) ?? routes[0];
  return route ? { ...config, baseUrl: withoutTrailingSlash(route.baseUrl), routes } : config;
}

/** The route that a configuration points at. */
export function relayConfigRoute(config: Routed): RouteEntry {
  return relayRouteList(config).find((route) => sameAddress(route, config)) ?? defaultRoute(config);
}
