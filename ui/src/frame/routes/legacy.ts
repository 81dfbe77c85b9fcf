import type { RouteEntry } from "@/frame/service/records";
import { storedJson, storedText } from "@/frame/storage";
import { routeOriginOrNull } from "./address";
import { CUSTOM_ID_PREFIX, isRouteName, MAX_CUSTOM_ROUTES } from "./catalog";

function usableRoutes(stored: unknown, development: boolean): RouteEntry[] {
  const routes: RouteEntry[] = [];
  for (const entry of Array.isArray(stored) ? stored.slice(0, MAX_CUSTOM_ROUTES) : []) {
    const { id, name, baseUrl } = (entry ?? {}) as Record<string, unknown>;
    const origin = routeOriginOrNull(String(baseUrl), development);
    const isCustomId = typeof id === "string" && id.startsWith(CUSTOM_ID_PREFIX);
    // The back end refuses all preferences over one repeated id, which would leave no route at all.
    if (isCustomId && isRouteName(name) && origin && routes.every((kept) => kept.id !== id)) {
      routes.push({ id, name, baseUrl: `${origin}/v1`, primary: false });
    }
  }
  return routes;
}

/** The route choices that older versions kept in local storage. */
export function readLegacyRouteChoices(development: boolean) {
  const customKey = `pelmora.networkRoutes.custom${development ? ".dev" : ""}`;
  const manualId = storedText("pelmora.relayRouteManual").read() || null;
  return {
    custom: storedJson(customKey, (stored) => usableRoutes(stored, development)).read(),
    manualId,
    lastUsedId: manualId ?? storedText("pelmora.selectedRelayRoute").read(),
  };
}
