// The lists of routes: the service's catalog, the user's additions, and the two together.

import { product } from "@/frame/bridge";
import type { RouteCatalog, RouteEntry } from "@/frame/service/records";
import { isCatalogAddress, isDevelopmentAddress, originOf, withoutTrailingSlash } from "./address";

export const MAX_ROUTE_NAME_LENGTH = 40;
export const MAX_CUSTOM_ROUTES = 20;
export const CUSTOM_ID_PREFIX = "custom:";
const MAX_ID_LENGTH = 128;
const MAX_CATALOG_ROUTES = 100;

export interface RoutePreferences {
  catalog: RouteCatalog;
  custom: RouteEntry[];
  /** The route that the user has pinned. */
  manualId: string | null;
}

/** For when no source of the catalog answers. */
export function builtInCatalog(): RouteCatalog {
  const { primaryOrigin, backupOrigin } = product.service;
  return {
    schemaVersion: 1,
    version: "builtin",
    routes: [
      { id: "primary", name: "线路一", baseUrl: `${primaryOrigin}/v1`, primary: true },
      { id: "builtin-r2", name: "线路二", baseUrl: `${backupOrigin}/v1`, primary: false },
    ],
  };
}

function isLabel(value: unknown, maxLength: number): value is string {
  return typeof value === "string" && value.trim() !== "" && [...value].length <= maxLength;
}

export const isRouteName = (name: unknown) => isLabel(name, MAX_ROUTE_NAME_LENGTH);

function validateRouteEntry(value: unknown, development: boolean): RouteEntry {
  const { id, name, baseUrl, primary } = (value ?? {}) as Record<string, unknown>;
  const isLabelled = isLabel(id, MAX_ID_LENGTH) && isRouteName(name);
  if (!isLabelled || typeof baseUrl !== "string" || typeof primary !== "boolean") {
    throw new Error("Invalid route entry");
  }
  const url = new URL(baseUrl);
  if (!isCatalogAddress(url, development)) throw new Error("Invalid route address");
  return { id, name, baseUrl: withoutTrailingSlash(url.origin + url.pathname), primary };
}

/** Checks a downloaded catalog and normalises its addresses. Throws at the first fault. */
export function validateRouteCatalog(value: unknown, development: boolean): RouteCatalog {
  const { schemaVersion, version, routes: entries } = (value ?? {}) as Record<string, unknown>;
  const isList = Array.isArray(entries) && entries.length && entries.length <= MAX_CATALOG_ROUTES;
  if (schemaVersion !== 1 || typeof version !== "string" || !version || !isList) {
    throw new Error("Invalid route catalog");
  }
  const routes: RouteEntry[] = [];
  for (const entry of entries) {
    const route = validateRouteEntry(entry, development);
    if (routes.some(({ id, baseUrl }) => id === route.id || baseUrl === route.baseUrl)) {
      throw new Error("Duplicate route");
    }
    routes.push(route);
  }
  if (routes.filter(({ primary }) => primary).length !== 1) {
    throw new Error("Invalid primary route");
  }
  if (development && !routes.every(({ baseUrl }) => isDevelopmentAddress(new URL(baseUrl)))) {
    throw new Error("Development catalog must contain development routes only");
  }
  return { schemaVersion, version, routes };
}

/** The catalog's routes, followed by those of the user's that add an address. */
export function effectiveRouteCatalog(preferences: RoutePreferences | null): RouteCatalog {
  if (!preferences) return builtInCatalog();
  const { catalog, custom } = preferences;
  const isNew = (own: RouteEntry) => catalog.routes.every(({ baseUrl }) => baseUrl !== own.baseUrl);
  return { ...catalog, routes: [...catalog.routes, ...custom.filter(isNew)] };
}

export function routeAt(routes: RouteEntry[], origin: string): RouteEntry | undefined {
  return routes.find((route) => originOf(route) === origin);
}

/** Where to be under new preferences: here if possible, else on `fallbackId`, else the primary. */
export function originUnder(
  preferences: RoutePreferences,
  activeOrigin: string,
  fallbackId: string | null = null,
): string {
  const { routes } = effectiveRouteCatalog(preferences);
  const route =
    routeAt(routes, activeOrigin) ??
    routes.find(({ id }) => id === fallbackId) ??
    routes.find(({ primary }) => primary);
  return route ? originOf(route) : activeOrigin;
}
