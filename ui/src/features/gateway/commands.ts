import { useQuery } from "@tanstack/react-query";
import { invoke, listen } from "@/frame/bridge";

export interface CodexProxyStatus {
  running: boolean;
  port: number | null;
  localToken: string | null;
  generation: number;
  upstreamConfigured: boolean;
  requestsTotal: number;
  requestsActive: number;
  maxConcurrency: number | null;
}

/** One step in the life of a request through the gateway. */
export interface CodexProxyEvent {
  id: number;
  /** "start", "phase" or "progress"; any other kind ends the request. */
  kind: string;
  /** The output tokens so far. */
  tokensOut?: number | null;
}

export const GatewayApi = {
  status: () => invoke<CodexProxyStatus>("codex_proxy_status"),
  onRequestEvent: (handler: (event: CodexProxyEvent) => void) =>
    listen("codex-proxy-event", handler),
};

const STATUS_POLL_MS = 3_000;

export const useGatewayStatus = () =>
  useQuery({
    queryKey: ["codex-proxy-status"],
    queryFn: GatewayApi.status,
    refetchInterval: STATUS_POLL_MS,
  });
