import { useQuery } from "@tanstack/react-query";
import { invoke } from "@/frame/bridge";

export interface UsageCounts {
  requests: number;
  /** Includes `cachedTokens`. */
  inputTokens: number;
  cachedTokens: number;
  outputTokens: number;
}

export interface UsageRollupLine extends UsageCounts {
  /** The custom relay; null for the service. */
  upstreamId: string | null;
  upstreamLabel: string | null;
  model: string | null;
  hour: number | null;
  failures: number;
}

/** What the gateway forwarded on one day. */
export interface UsageRollupDay {
  /** The local date, as in "2026-03-07". */
  date: string;
  sealed: boolean;
  lines: UsageRollupLine[];
}

const FRESH_MS = 30_000;
const REFETCH_MS = 60_000;
export const ROLLUPS_KEY = ["proxy-usage-rollups"];

export const useUsageRollups = () =>
  useQuery({
    queryKey: ROLLUPS_KEY,
    queryFn: () => invoke<UsageRollupDay[]>("read_proxy_usage_rollups").catch(() => []),
    staleTime: FRESH_MS,
    refetchInterval: REFETCH_MS,
    refetchOnWindowFocus: true,
  });
