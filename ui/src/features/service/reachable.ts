import { readRelaySource, useRelaySetting } from "@/features/relays/settings";
import { useRouteView } from "@/frame/routes";

/**
 * Requests go to the service and it cannot be reached: the route in use has just failed, be it in
 * a measurement or in a request. A relay of the user's own does not depend on it.
 */
export function useServiceUnreachable(): boolean {
  const routeFailed = useRouteView().isError;
  const custom = useRelaySetting(readRelaySource) === "custom";
  return routeFailed && !custom;
}
