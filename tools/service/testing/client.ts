/** What Pelmora says about itself in every request. */
export const IDENTITY = {
  "x-pelmora-client": "desktop",
  "x-pelmora-client-version": "1.0.0",
  "x-pelmora-client-channel": "web",
  "x-pelmora-client-platform": "windows",
};

export interface CallOptions {
  token?: string;
  /** Makes the call a POST. Bytes are sent as they are, anything else as JSON. */
  body?: object;
  headers?: Record<string, string>;
}

/** Calls the service as Pelmora would. */
export async function call(url: string, { token, body, headers }: CallOptions = {}) {
  const response = await fetch(url, {
    method: body ? "POST" : "GET",
    headers: {
      ...IDENTITY,
      ...(token && { authorization: `Bearer ${token}`, "x-workspace-id": "personal" }),
      ...headers,
    },
    body: body instanceof Uint8Array ? new Uint8Array(body) : JSON.stringify(body),
  });
  return { status: response.status, headers: response.headers, body: await response.json() };
}
