// The figures of a range follow the requests that the gateway has just finished, which the service
// has billed by then, so that the totals never lag behind the live list below them.

import { useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { type CodexProxyEvent, GatewayApi } from "@/features/gateway/commands";
import { serviceKeys } from "@/frame/service";
import { ROLLUPS_KEY } from "./commands";
import { requestType } from "./requests";

/** However busy the gateway, the service is asked at most this often. */
export const REFRESH_GAP_MS = 5_000;

const UNDER_WAY = ["start", "phase", "progress"];
const BILLED = ["chat", "image"];

export const endsBilledRequest = (event: CodexProxyEvent) =>
  !UNDER_WAY.includes(event.kind) && BILLED.includes(requestType(event.path));

/**
 * Fetches the usage figures anew after each request that ends, at once for the first and then at
 * most once in `REFRESH_GAP_MS`, the last of a burst included.
 */
export function useUsageFollowsRequests(): void {
  const client = useQueryClient();
  useEffect(() => {
    // Counted on the monotonic clock: a system clock put back must not hold the next refresh back
    // by as much.
    let last = -Infinity;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const refresh = () => {
      timer = undefined;
      last = performance.now();
      for (const queryKey of [serviceKeys.usageSummary, serviceKeys.accountOverview, ROLLUPS_KEY]) {
        void client.invalidateQueries({ queryKey });
      }
    };
    const stop = GatewayApi.onRequestEvent((event) => {
      if (!endsBilledRequest(event) || timer) return;
      timer = setTimeout(refresh, Math.max(0, last + REFRESH_GAP_MS - performance.now()));
    });
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [client]);
}
