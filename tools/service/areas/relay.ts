// How a device finds the relay and gets its key.

import type { RelayConfig, RelayModels, RouteCatalog } from "../../../ui/src/frame/service/records";
import { requireClient, requireDevice } from "../access";
import { fieldsOf, type Endpoints, type ServiceRequest } from "../http";
import type { Route } from "../route";
import { DEFAULT_MODEL, newId, type Device, type ServiceState } from "../state";

export function routeCatalog(routes: readonly Route[]): RouteCatalog {
  return {
    schemaVersion: 1,
    version: "stand-in",
    routes: routes.map(({ id, name, origin }, index) => ({
      id,
      name,
      baseUrl: `${origin}/v1`,
      primary: index === 0,
    })),
  };
}

export function relayEndpoints(state: ServiceState, routes: readonly [Route, Route]): Endpoints {
  function relayConfig(device: Device): RelayConfig {
    device.relayKey ??= newId("pm-");
    const catalog = routeCatalog(routes);
    return {
      baseUrl: `${routes[0].origin}/v1`,
      apiKey: device.relayKey,
      providerId: "pelmora",
      providerName: "Pelmora",
      model: DEFAULT_MODEL,
      routes: catalog.routes,
      routesVersion: catalog.version,
    };
  }

  function revokeKey(request: ServiceRequest): Device {
    const { device } = requireDevice(state, request, fieldsOf(request).text("deviceId"));
    device.relayKey = null;
    return device;
  }

  return {
    "GET /api/health": () => ({ ok: true }),
    "GET /api/relay/routes": () => routeCatalog(routes),
    "GET /desktop/relay-routes.dev.v1.json": () => routeCatalog(routes),

    "GET /api/relay/models"(request): RelayModels {
      requireClient(request);
      return { models: state.prices.map(({ model }) => ({ id: model })) };
    },

    "GET /api/relay/config": (request) =>
      relayConfig(requireDevice(state, request, request.url.searchParams.get("deviceId")).device),

    "POST /api/relay/refresh-key": (request) => relayConfig(revokeKey(request)),

    "POST /api/relay/revoke"(request) {
      revokeKey(request);
      return {};
    },
  };
}
