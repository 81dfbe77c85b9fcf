import type { IncomingHttpHeaders, ServerResponse } from "node:http";

/** A request whose body has been read. */
export interface ServiceRequest {
  /** The id of the route that it came in on. */
  route: string;
  method: string;
  url: URL;
  headers: IncomingHttpHeaders;
  body: Buffer;
}

export type HeaderValues = Record<string, string>;

/** Thrown by a handler to answer with the service's error envelope. */
export class Refusal extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly headers: HeaderValues = {},
  ) {
    super(message);
  }
}

/** Returns the value to answer as JSON, or nothing when it has written the response itself. */
export type Handler = (request: ServiceRequest, response: ServerResponse) => unknown;

/** Handlers by method and path, as in "GET /api/health". A "*" matches any one segment. */
export type Endpoints = Record<string, Handler>;

export function findHandler(endpoints: Endpoints, { method, url }: ServiceRequest): Handler {
  const endpoint = `${method} ${url.pathname}`;
  const handler = endpoints[endpoint] ?? endpoints[bestPattern(Object.keys(endpoints), endpoint)];
  if (!handler) throw new Refusal(404, "not_found", "接口不存在");
  return handler;
}

/** Of the patterns that match, the one with the fewest "*". */
function bestPattern(patterns: string[], endpoint: string): string {
  const segments = endpoint.split("/");
  const matches = (pattern: string) => {
    const parts = pattern.split("/");
    return (
      parts.length === segments.length &&
      parts.every((part, index) => part === "*" || part === segments[index])
    );
  };
  const stars = (pattern: string) => pattern.split("*").length;
  return patterns.filter(matches).sort((a, b) => stars(a) - stars(b))[0] ?? "";
}

/** The segment of a path that "*" stood for, counted from the end: 0 for the last one. */
export function wildcard({ url }: ServiceRequest, fromEnd = 0): string {
  const segments = url.pathname.split("/");
  return decodeURIComponent(segments[segments.length - 1 - fromEnd] ?? "");
}

export function sendJson(response: ServerResponse, status: number, value: unknown): void {
  response.writeHead(status, { "content-type": "application/json; charset=utf-8" });
  response.end(JSON.stringify(value));
}

export function setHeaders(response: ServerResponse, headers: HeaderValues = {}): void {
  for (const [name, value] of Object.entries(headers)) response.setHeader(name, value);
}

export function sendRefusal(response: ServerResponse, refusal: Refusal): void {
  const { status, code, message, headers } = refusal;
  setHeaders(response, headers);
  // The UI reads `code`; model clients read `type`.
  sendJson(response, status, { error: { code, type: code, message } });
}

export function parseJsonObject(body: Buffer): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(body.toString());
    if (value && typeof value === "object") return value as Record<string, unknown>;
  } catch {
    // Refused below, like any other body that is no object.
  }
  throw new Refusal(400, "invalid_request", "请求内容不是 JSON 对象");
}

/** The members of a request's JSON body. A missing or mistyped one refuses the request. */
export function fieldsOf(request: ServiceRequest) {
  const body = parseJsonObject(request.body);
  const invalid = (name: string): never => {
    throw new Refusal(400, "invalid_request", `参数 ${name} 无效`);
  };
  const text = (name: string) => (typeof body[name] === "string" ? body[name] : invalid(name));
  return {
    text,
    optionalText: (name: string) => (body[name] == null ? undefined : text(name)),
    flag: (name: string) => (typeof body[name] === "boolean" ? body[name] : invalid(name)),
    number: (name: string) => (typeof body[name] === "number" ? body[name] : invalid(name)),
  };
}
