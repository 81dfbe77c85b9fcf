// Whether the address in Codex's configuration leads to our gateway.

import type { CodexProxyStatus } from "./commands";

type Address = string | null | undefined;
type Gateway = Partial<CodexProxyStatus> | null | undefined;

export function parseAddress(address: Address): URL | null {
  try {
    return new URL(address ?? "");
  } catch {
    return null;
  }
}

export const isLoopback = ({ hostname }: URL) => ["127.0.0.1", "localhost"].includes(hostname);

export function loopbackPort(baseUrl: Address): number | null {
  const url = parseAddress(baseUrl);
  return url?.port && isLoopback(url) ? Number(url.port) : null;
}

export function servingState(baseUrl: Address, gateway: Gateway) {
  const port = loopbackPort(baseUrl);
  if (port === null) return "not-local";
  if (gateway?.running === undefined || gateway.upstreamConfigured === undefined) return "unknown";
  const serves = gateway.running && gateway.upstreamConfigured && gateway.port === port;
  return serves ? "serving" : "not-serving";
}

/** Codex points at this machine, but at another port than the running gateway's. */
export function hasPortDrift(baseUrl: Address, gateway: Gateway): boolean {
  const port = loopbackPort(baseUrl);
  return !!gateway?.running && gateway.port != null && port !== null && port !== gateway.port;
}
