import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { delay } from "@/frame/delay";
import {
  onEndpointChanged,
  resolveRelayConfigRoute,
  routeErrorText,
  routeMeasurement,
  routeState,
} from "@/frame/routes";
import {
  clientHeaders,
  pingRoute,
  type RelayConfig,
  reportClientError,
  reportFailure,
  routeFetch,
} from "@/frame/service";
import { CodexConfigApi } from "@/features/codex/commands";
import { GatewayApi } from "@/features/gateway/commands";
import { networkProxyApi } from "@/features/network/commands";
import { connectionApi } from "./commands";
import { outcomeOfDiagnosis, outcomeOfResponse, type ProbeOutcome } from "./probe";
import type { SelfCheckResults } from "./selfCheck";

const MIN_RUNNING_MS = 600;
const DEFAULT_PROBE_MODEL = "gpt-6-astra";

const EMPTY: SelfCheckResults = {
  reachable: null,
  outcome: null,
  relayStatus: null,
  gatewayPort: null,
  systemProxy: null,
  appProxyMode: null,
  doctor: null,
  at: null,
};

/** Through the gateway when it runs, else straight to the active route. */
async function probe(config: RelayConfig): Promise<ProbeOutcome> {
  const viaProxy = await GatewayApi.probeViaProxy(config.model ?? null)
    .then(outcomeOfDiagnosis)
    .catch(() => null);
  if (viaProxy) {
    if (viaProxy.kind !== "ok") {
      const kind = viaProxy.failure ? `${viaProxy.kind}/${viaProxy.failure}` : viaProxy.kind;
      reportClientError({
        kind: "network",
        message: `连接自检(经本地代理)未通过:${kind}`,
        path: "selftest:viaProxy",
      });
    }
    return viaProxy;
  }
  await routeState.ensureReady();
  const answer = await routeFetch(`${routeState.origin}/v1/responses`, {
    method: "POST",
    headers: {
      ...clientHeaders(),
      Authorization: `Bearer ${config.apiKey}`,
      "Content-Type": "application/json",
    },
    body: JSON.stringify({
      model: config.model ?? DEFAULT_PROBE_MODEL,
      input: "ping",
      stream: false,
      max_output_tokens: 16,
    }),
  }).catch(() => null);
  const outcome = outcomeOfResponse(answer);
  if (answer && outcome.kind === "upstream_unavailable") {
    reportClientError({
      kind: "api",
      message: `连接自检:真实请求未完成(HTTP ${answer.status})`,
      detail: outcome.rawError,
      status: answer.status,
      path: "selftest:/v1/responses",
    });
  }
  return outcome;
}

/** Runs the self-check on demand; a newer run or a route change voids an older one. */
export function useSelfCheck(config: RelayConfig | null, refreshKey: () => Promise<RelayConfig>) {
  const queryClient = useQueryClient();
  const [results, setResults] = useState<SelfCheckResults>(EMPTY);
  const [running, setRunning] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [keyError, setKeyError] = useState<string | null>(null);
  const [ran, setRan] = useState(false);
  const runs = useRef(0);

  // Results describe one address and one endpoint; a run under way stops counting.
  const baseUrl = config?.baseUrl;
  useEffect(() => {
    const discard = () => {
      runs.current += 1;
      setResults(EMPTY);
      setRunning(false);
      setRefreshing(false);
      setRan(false);
    };
    const stop = onEndpointChanged(discard);
    return () => {
      stop();
      discard();
    };
  }, [baseUrl]);

  async function run(withKeyRefresh = false) {
    const number = ++runs.current;
    const revision = routeState.revision;
    const current = () => number === runs.current && revision === routeState.revision;
    // The monotonic clock: a system clock put back during a run must not keep it running.
    const started = performance.now();
    setRunning(true);
    setRefreshing(withKeyRefresh);
    setError(null);
    setKeyError(null);
    setResults((before) => ({
      ...EMPTY,
      ...(withKeyRefresh && {
        relayStatus: before.relayStatus,
        gatewayPort: before.gatewayPort,
        systemProxy: before.systemProxy,
        appProxyMode: before.appProxyMode,
        doctor: before.doctor,
      }),
    }));
    if (!withKeyRefresh) {
      // Slow, and only for the text that support gets: it does not hold the run up.
      void connectionApi.doctorSummary().then(
        (doctor) => current() && setResults((before) => ({ ...before, doctor })),
        () => {},
      );
    }
    try {
      const given = withKeyRefresh ? await refreshKey() : config;
      const resolved = given && resolveRelayConfigRoute(given);
      if (!withKeyRefresh) void queryClient.invalidateQueries({ queryKey: ["account"] });
      const [reachable, outcome, local] = await Promise.all([
        resolved?.baseUrl
          ? pingRoute(resolved.baseUrl).then(
              () => true,
              () => false,
            )
          : false,
        resolved?.apiKey && resolved.baseUrl
          ? probe(resolved)
          : ({ kind: "unreachable", viaProxy: false } as ProbeOutcome),
        withKeyRefresh ? null : readLocalFacts(),
      ]);
      await delay(Math.max(0, MIN_RUNNING_MS - (performance.now() - started)));
      if (!current()) return;
      setResults((before) => ({
        ...before,
        ...local,
        reachable,
        outcome,
        at: new Date(),
      }));
    } catch (failure) {
      if (current()) {
        const text = reportFailure(failure, { path: withKeyRefresh ? "refreshKey" : "selftest" });
        if (withKeyRefresh) setKeyError(text);
        else setError(text);
      }
    } finally {
      // A run voided by a route change stores nothing, but must not leave the card spinning.
      if (number === runs.current) {
        setRunning(false);
        setRefreshing(false);
        setRan(current());
      }
    }
  }

  /** Pins another route; a failure shows where a failed key refresh would. */
  async function switchRoute(id: string) {
    setKeyError(null);
    try {
      await routeMeasurement.pickManualRoute(id);
    } catch (failure) {
      setKeyError(routeErrorText(failure));
    }
  }

  return { results, running, refreshing, error, keyError, ran, run, switchRoute };
}

/** The machine's side of the link; each fact is unknown when its read fails. */
async function readLocalFacts() {
  const [relayStatus, gatewayPort, systemProxy, appProxyMode] = await Promise.all([
    CodexConfigApi.readRelayStatus().catch(() => null),
    GatewayApi.status().then(
      (status) => (status.running ? (status.port ?? null) : null),
      () => null,
    ),
    networkProxyApi.systemInfo().catch(() => null),
    networkProxyApi.read().then(
      (preference) => preference.mode,
      () => null,
    ),
  ]);
  return { relayStatus, gatewayPort, systemProxy, appProxyMode };
}
