import { routeState } from "@/frame/routes/state";
import { expireSession, sessionToken } from "@/frame/session/current";
import { selectedWorkspaceId } from "@/frame/session/workspace";
import { translate } from "@/frame/texts";
import { ApiError, RelayOfflineError } from "./errors";
import { reportClientError } from "./reports";
import {
  clientHeaders,
  jsonBody,
  routeFetch,
  type RouteFetchError,
  type RouteRequest,
  type RouteResponse,
} from "./transport";

const DETAIL_LENGTH = 2000;

/** The error codes, by status, with which the service ends a session. */
const SIGN_OUT_CODES: Record<number, string[]> = {
  401: ["unauthorized", "session_superseded", "device_session_required"],
  403: ["device_mismatch"],
};

export interface ApiOptions {
  method?: "GET" | "POST" | "PUT" | "PATCH" | "DELETE";
  body?: unknown;
  /** False sends neither the token nor the workspace. */
  auth?: boolean;
  /** Replaces the session's token. Such a call never ends the session. */
  token?: string;
  timeoutMs?: number;
  /**
   * Whether a successful answer is the record that the caller needs. One that is not is
   * handled like an answer that is not JSON, so that no command is called with it.
   */
  accepts?: (answer: unknown) => boolean;
}

interface Call {
  method: string;
  path: string;
}

/** Sends a request, and once more on another route where that cannot do any harm. */
async function deliver({ method, path }: Call, request: RouteRequest): Promise<RouteResponse> {
  const attempt = (origin: string) =>
    routeFetch(origin + path, { ...request, method }).catch((error: RouteFetchError) => {
      routeState.reportUnanswered(error.route?.origin ?? origin);
      throw error;
    });
  try {
    return await attempt(routeState.origin);
  } catch (thrown) {
    const error = thrown as RouteFetchError;
    const repeated = await routeState
      .failoverForRequest(method, error)
      .then((origin) => (origin ? attempt(origin) : null))
      .catch(() => null);
    if (repeated) return repeated;
    const message = error.name === "AbortError" ? "请求中转站超时" : "无法连接中转站";
    reportClientError({ kind: "network", message, path: `${method} ${path}`, method });
    throw new RelayOfflineError();
  }
}

function readRefusal(call: Call, response: RouteResponse): ApiError {
  const { status } = response;
  const envelope = jsonBody(response) as { error?: Record<string, unknown> } | null | undefined;
  const member = (name: string) => {
    const value = envelope?.error?.[name];
    return typeof value === "string" ? value : "";
  };
  const message = member("message");
  const code = member("code") || `http_${status}`;
  const detail = message || response.body.slice(0, DETAIL_LENGTH);
  const failure = { ...call, code, status, detail };
  if (message && status < 500) return new ApiError(message, { ...failure, kind: "business" });

  const summary = `${call.method} ${call.path} → ${status}`;
  reportClientError({ ...failure, kind: "api", message: summary });
  const text = translate(status >= 500 ? "error.server" : "error.unexpected");
  return new ApiError(text, { ...failure, kind: "http" });
}

function endSessionIfTold({ status, code, path, method }: ApiError): void {
  if (!SIGN_OUT_CODES[status]?.includes(code)) return;
  reportClientError({ kind: "auth", message: `会话失效,自动登出(${code})`, status, path, method });
  expireSession();
}

function readAnswer(call: Call, response: RouteResponse, accepts?: ApiOptions["accepts"]): unknown {
  const answer = jsonBody(response);
  const unusable = answer !== undefined && accepts && !accepts(answer);
  if (answer !== undefined && !unusable) return answer;
  const detail = response.body.slice(0, DETAIL_LENGTH);
  const failure = { ...call, kind: "parse" as const, status: response.status, detail };
  const problem = unusable ? "响应缺少必需的字段" : "响应不是合法 JSON";
  reportClientError({ ...failure, message: `${problem} ${call.method} ${call.path}` });
  throw new ApiError(translate("error.unexpected"), { ...failure, code: "parse_error" });
}

/**
 * Calls the service on the active route and resolves to the answer's JSON value, null for an empty
 * body. Throws `ApiError` or `RelayOfflineError`. Screens call it through `serviceApi`.
 */
export async function apiRequest<T = unknown>(path: string, options: ApiOptions = {}): Promise<T> {
  const { method = "GET", auth = true, timeoutMs } = options;
  await routeState.ensureReady();

  const ownToken = auth && options.token === undefined ? sessionToken() : null;
  const token = options.token ?? ownToken;
  const headers = {
    "content-type": "application/json",
    ...clientHeaders(),
    ...(auth && token && { authorization: `Bearer ${token}` }),
    ...(auth && { "x-workspace-id": selectedWorkspaceId() }),
  };
  const body = options.body === undefined ? undefined : JSON.stringify(options.body);
  const call = { method, path };
  const response = await deliver(call, { headers, body, timeoutMs });
  if (response.ok) return readAnswer(call, response, options.accepts) as T;

  const refusal = readRefusal(call, response);
  // A late refusal of an earlier session's token must spare the session that has replaced it.
  if (ownToken && ownToken === sessionToken()) endSessionIfTold(refusal);
  throw refusal;
}
