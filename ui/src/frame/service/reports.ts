// Tells the service about failures in the UI.

import { product } from "@/frame/bridge";
import { routeState } from "@/frame/routes/state";
import { sessionToken } from "@/frame/session/current";
import { ApiError, errorMessage, errorText, isServiceError } from "./errors";
import { clientHeaders, routeFetch } from "./transport";

const REPEAT_AFTER_MS = 30_000;
const KEY_LENGTH = 200;
const PRUNE_ABOVE_KEYS = 200;

export type ErrorKind =
  "network" | "auth" | "business" | "http" | "parse" | "api" | "runtime" | "render" | "unhandled";

export interface ClientErrorReport {
  kind: ErrorKind;
  message: string;
  detail?: string | null;
  code?: string | null;
  status?: number | null;
  /** A request's path, or a dotted name of the operation, such as "logout.revoke". */
  path?: string | null;
  method?: string | null;
}

function maskSecrets(text: string): string {
  return text
    .replace(/pm-[A-Za-z0-9]{6,}/g, "pm-***")
    .replace(/sk-[\w.-]{6,}/g, "sk-***")
    .replace(/("(?:apiKey|api_key|openai_api_key|authorization|token)"\s*:\s*")[^"]*/gi, "$1***")
    .replace(/(bearer\s+)[\w.~+/=-]+/gi, "$1***");
}

/**
 * When each report was last sent, on the monotonic clock: a system clock put back must not hold a
 * repeat back as long.
 */
const lastSentAt = new Map<string, number>();

/** Notes that the report is about to be sent, unless the same one has just been. */
function claim({ kind, code, status, message }: ClientErrorReport): boolean {
  const key = [kind, code, status, message].join("|").slice(0, KEY_LENGTH);
  const now = performance.now();
  if (now - (lastSentAt.get(key) ?? -Infinity) < REPEAT_AFTER_MS) return false;
  lastSentAt.set(key, now);
  if (lastSentAt.size > PRUNE_ABOVE_KEYS) {
    for (const [other, at] of lastSentAt) if (now - at > REPEAT_AFTER_MS) lastSentAt.delete(other);
  }
  return true;
}

async function send(report: ClientErrorReport): Promise<void> {
  const token = sessionToken();
  const headers = {
    "content-type": "application/json",
    ...clientHeaders(),
    ...(token && { authorization: `Bearer ${token}` }),
  };
  const body = JSON.stringify({
    kind: report.kind,
    message: maskSecrets(report.message),
    detail: report.detail == null ? null : maskSecrets(report.detail),
    code: report.code ?? null,
    status: report.status ?? null,
    path: report.path ?? null,
    method: report.method ?? null,
    appVersion: product.version,
    platform: navigator.platform || null,
  });
  await routeState.ensureReady();
  await routeFetch(`${routeState.origin}/api/log/client`, { method: "POST", headers, body });
}

/** Sends a report in the background, with secrets masked. Never throws. */
export function reportClientError(report: ClientErrorReport): void {
  // A report that fails is never reported in its turn.
  if (claim(report)) send(report).catch(() => {});
}

const stackOf = (error: unknown) => (error instanceof Error ? error.stack : null);

/** Returns the text to show for an error, and reports any but a service call's. */
export function reportUnexpected(
  error: unknown,
  { kind = "runtime", path }: { kind?: ErrorKind; path?: string } = {},
): string {
  if (!isServiceError(error)) {
    const message = errorMessage(error) || "client error";
    reportClientError({ kind, message, detail: stackOf(error), path });
  }
  return errorText(error);
}

/** As `reportUnexpected`, but a command's failure, a sentence for the user, is shown as it is. */
export function reportFailure(error: unknown, { path }: { path?: string } = {}): string {
  if (typeof error !== "string" || !error.trim()) return reportUnexpected(error, { path });
  reportClientError({ kind: "runtime", message: error, path });
  return error;
}

function reportWindowError(event: ErrorEvent): void {
  const message = event.message || errorMessage(event.error);
  if (!message) return;
  const detail = stackOf(event.error) ?? `${event.filename}:${event.lineno}:${event.colno}`;
  reportClientError({ kind: "runtime", message, detail, path: location.pathname });
}

function reportRejection({ reason }: PromiseRejectionEvent): void {
  if (reason instanceof ApiError) return;
  const message = errorMessage(reason) || "unhandled rejection";
  const path = location.pathname;
  reportClientError({ kind: "unhandled", message, detail: stackOf(reason), path });
}

/** Reports what nothing else has caught. Installing twice changes nothing. */
export function installGlobalErrorHooks(): void {
  window.addEventListener("error", reportWindowError);
  window.addEventListener("unhandledrejection", reportRejection);
}

// Reports travel over the routes, so the route state cannot import this file to send its own.
routeState.onTrouble = (message, detail) => reportClientError({ kind: "network", message, detail });
