import { useQuery } from "@tanstack/react-query";
import { invoke, listen } from "@/frame/bridge";

export interface CodexProxyStatus {
  running: boolean;
  port: number | null;
  localToken: string | null;
  generation: string | null;
  upstreamConfigured: boolean;
  requestsTotal: number;
  requestsActive: number;
  maxConcurrency: number | null;
}

export interface GatewayUpstream {
  baseUrl: string;
  apiKey: string;
  modelOverride: null;
}

/** A custom relay that gets every request in place of the service. */
export interface UpstreamOverride extends GatewayUpstream {
  relayId: string;
  label: string;
}

/** What a short request through the gateway came to. */
export interface ProxyDiagnosis {
  proxyRunning: boolean;
  localUnreachable: boolean;
  status: number | null;
  failure: string | null;
  gate: string | null;
  errorType: string | null;
  detail: string | null;
  requestId: string | null;
  rawError: string | null;
}

export type RequestPhase =
  | "start"
  | "preparing"
  | "processing_assets"
  | "waiting_response"
  | "receiving"
  | "reasoning"
  | "writing";

interface RequestFacts {
  phase: RequestPhase;
  atMs: number;
  method: string;
  path: string;
  model: string;
  reasoningEffort: string;
  threadHash: string;
  requestKind: string;
  routingReason: string;
  /** The custom relay that served it; none for the service. */
  upstreamId: string;
  upstreamLabel: string;

  bytesIn: number;
  bytesSent: number;
  bytesOut: number;
  /** Of the body sent upstream; none when it went uncompressed. */
  encoding: string;
  images: number;
  files: number;
  assetBytes: number;
  assetBytesAfter: number;

  assetsMs: number;
  gwMs: number;
  upMs: number;
  readyMs: number;
  ttfbMs: number;
  durMs: number;
  uploadMs: number;

  /** The output tokens so far. */
  tokensOut: number;
  inputTokens: number;
  cachedTokens: number;

  status: number;
  failure: string;
  error: string;
  requestId: string;
  upstreamRequestId: string;
}

/** One step in the life of a request through the gateway, with the facts known by then. */
export type CodexProxyEvent = {
  id: number;
  /** "start", "phase" or "progress"; any other kind ends the request. */
  kind: string;
} & { [Fact in keyof RequestFacts]?: RequestFacts[Fact] | null };

/** The service has held a request back, or answered it with another model. */
export interface GateEvent {
  code: string;
  from_model?: string | null;
  to_model?: string | null;
  request_id?: string | null;
}

/** Each run of the gateway numbers its requests from 1 again, so what is kept by request id
 * belongs to one run. The runs are told apart by the generation that a start answers. */
const newRunHandlers = new Set<() => void>();
let lastGeneration: string | null = null;

async function start(options: { preferredPort?: number; upstream: GatewayUpstream }) {
  const status = await invoke<CodexProxyStatus>("start_codex_proxy", { options });
  if (status.generation !== lastGeneration) {
    lastGeneration = status.generation;
    for (const handler of newRunHandlers) handler();
  }
  return status;
}

export const GatewayApi = {
  start,
  stop: () => invoke("stop_codex_proxy_cmd"),
  status: () => invoke<CodexProxyStatus>("codex_proxy_status"),
  /** Newest first. */
  recentEvents: () => invoke<CodexProxyEvent[]>("codex_proxy_recent_events"),
  updateUpstream: (config: GatewayUpstream) => invoke("update_codex_proxy_upstream", { config }),
  setCodexOverride: (config: UpstreamOverride | null) =>
    invoke("set_codex_proxy_upstream_override", { config }),
  /** The back end wants a text: a blank one probes with its own default model. */
  probeViaProxy: (model: string | null) =>
    invoke<ProxyDiagnosis>("probe_relay_via_proxy", { model: model ?? "" }),
  onRequestEvent: (handler: (event: CodexProxyEvent) => void) =>
    listen("codex-proxy-event", handler),
  onGate: (handler: (event: GateEvent) => void) => listen("codex-proxy-gate", handler),
  /** Called once a start has begun a new run; gives the function that stops the calls. */
  onNewRun: (handler: () => void) => {
    newRunHandlers.add(handler);
    return () => void newRunHandlers.delete(handler);
  },
};

export const GATEWAY_STATUS_KEY = ["codex-proxy-status"];
const STATUS_POLL_MS = 3_000;

export const useGatewayStatus = () =>
  useQuery({
    queryKey: GATEWAY_STATUS_KEY,
    queryFn: GatewayApi.status,
    refetchInterval: STATUS_POLL_MS,
  });
