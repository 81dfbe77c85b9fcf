// What one test request through the local gateway, or straight to the service, came to.

import type { ProxyDiagnosis } from "@/features/gateway/commands";

export type ProbeKind =
  | "ok"
  | "quota_exhausted"
  | "pool_exhausted"
  | "key_invalid"
  | "insufficient_balance"
  | "upstream_unavailable"
  | "unreachable"
  | "proxy_link_down"
  | "proxy_local_broken";

export interface ProbeOutcome {
  kind: ProbeKind;
  viaProxy: boolean;
  failure?: string;
  requestId?: string;
  rawError?: string;
}

const LINK_FAILURES = ["net_dns", "net_tls", "net_refused", "net_timeout", "net_unreachable"];

/** The header by which the service tells that it held a request back or offered a fallback. */
export const GATE_HEADER = "x-pelmora-gate";

/**
 * A 2xx answer that carries a gate is no success: the request was held back, or answered by a
 * fallback in place of the model that was asked for.
 */
function gatedOrOk(gate: string | null | undefined): ProbeKind {
  if (gate === "usage_limit_reached") return "quota_exhausted";
  if (gate === "pool_exhausted_fallback_offer") return "pool_exhausted";
  return gate ? "upstream_unavailable" : "ok";
}

function byStatus(status: number): ProbeKind {
  if (status === 401 || status === 403) return "key_invalid";
  if (status === 402) return "insufficient_balance";
  if (status === 429) return "quota_exhausted";
  return "upstream_unavailable";
}

/** The outcome of a probe through the gateway; null when the gateway does not run. */
export function outcomeOfDiagnosis(diagnosis: ProxyDiagnosis): ProbeOutcome | null {
  const raw = diagnosis.rawError ?? undefined;
  if (!diagnosis.proxyRunning) return null;
  if (diagnosis.localUnreachable)
    return { kind: "proxy_local_broken", viaProxy: true, rawError: raw };
  if (diagnosis.errorType === "invalid_local_token" || diagnosis.errorType === "proxy_not_ready") {
    return { kind: "proxy_local_broken", viaProxy: true };
  }
  if (diagnosis.failure && LINK_FAILURES.includes(diagnosis.failure)) {
    return { kind: "proxy_link_down", viaProxy: true, failure: diagnosis.failure, rawError: raw };
  }
  const requestId = diagnosis.requestId ?? undefined;
  const status = diagnosis.status ?? 0;
  if (status >= 200 && status < 300) {
    const kind = gatedOrOk(diagnosis.gate);
    return { kind, viaProxy: true, requestId, ...(kind !== "ok" && { rawError: raw }) };
  }
  const kind = byStatus(status);
  return {
    kind,
    viaProxy: true,
    requestId,
    ...((kind === "key_invalid" || kind === "upstream_unavailable") && { rawError: raw }),
  };
}

/** The outcome of a direct request; null status when no answer came. */
export function outcomeOfResponse(
  answer: { status: number; headers: Record<string, string | undefined>; body: string } | null,
): ProbeOutcome {
  if (!answer) return { kind: "unreachable", viaProxy: false };
  if (answer.status >= 200 && answer.status < 300) {
    return { kind: gatedOrOk(answer.headers[GATE_HEADER]), viaProxy: false };
  }
  const kind = byStatus(answer.status);
  if (kind !== "upstream_unavailable") return { kind, viaProxy: false };
  return { kind, viaProxy: false, rawError: errorMessageOf(answer.body) };
}

function errorMessageOf(body: string): string | undefined {
  try {
    const message = (JSON.parse(body) as { error?: { message?: unknown } })?.error?.message;
    return typeof message === "string" ? message : undefined;
  } catch {
    return undefined;
  }
}
