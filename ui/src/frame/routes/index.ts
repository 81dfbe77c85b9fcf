export { MAX_ROUTE_NAME_LENGTH } from "./catalog";
export { routeMeasurement, type RouteView, useRouteView } from "./measurement";
export {
  type Latency,
  PICKER_TITLE,
  routeErrorText,
  type RoutePickerModel,
  useRoutePicker,
} from "./picker";
export { relayConfigRoute, resolveRelayConfigRoute } from "./relayConfig";
export { type EndpointChange, onEndpointChanged, routeState } from "./state";
