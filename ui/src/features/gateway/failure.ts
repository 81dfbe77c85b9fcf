// Why a request through the gateway failed, in words for the user.

import type { CodexProxyEvent } from "./commands";
import { translate } from "./texts";

const NETWORK_CODES = [
  "net_dns",
  "net_tls",
  "net_refused",
  "net_timeout",
  "net_unreachable",
] as const;

const GATEWAY_CODES = [
  ...NETWORK_CODES,
  "stream_interrupted",
  "too_large",
  "read_limit",
  "client_aborted",
  "compaction_failed",
  "bad_method",
] as const;

function codeOfStatus(status: number) {
  if (status === 401 || status === 403) return "auth";
  if (status === 402) return "balance";
  if (status === 429) return "rate_limited";
  if (status >= 500) return "server";
  return status >= 400 ? "rejected" : "unknown";
}

function actionFor(code: string) {
  if (NETWORK_CODES.some((known) => known === code)) return "openConnection";
  return code === "balance" ? "openBilling" : null;
}

export function classifyFailure({ status, failure }: Pick<CodexProxyEvent, "status" | "failure">) {
  const code = GATEWAY_CODES.find((known) => known === failure) ?? codeOfStatus(status ?? 0);
  const action = actionFor(code);
  return {
    code,
    reason: translate(`failure.${code}.reason`),
    hint: translate(`failure.${code}.hint`),
    tip: translate("failure.tip", { code, status: status ?? "—" }),
    action,
    actionLabel: action && translate(`failure.action.${action}`),
  } as const;
}
