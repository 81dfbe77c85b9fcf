// Which addresses may be routes. The session token is sent to whatever passes these checks.

import { product } from "@/frame/bridge";

/** A route action that cannot be done. Its message is a sentence for the user. */
export class RouteError extends Error {
  override readonly name = "RouteError";
}

const API_PATHS = ["/v1", "/v1/"];

/** First address and prefix length of each block that is not on the public internet. */
const RESERVED_BLOCKS: [string, number][] = [
  ["0.0.0.0", 8],
  ["10.0.0.0", 8],
  ["100.64.0.0", 10],
  ["127.0.0.0", 8],
  ["169.254.0.0", 16],
  ["172.16.0.0", 12],
  ["192.0.0.0", 24],
  ["192.0.2.0", 24],
  ["192.88.99.0", 24],
  ["192.168.0.0", 16],
  ["198.18.0.0", 15],
  ["198.51.100.0", 24],
  ["203.0.113.0", 24],
  ["224.0.0.0", 3],
];

function isDottedQuad(host: string): boolean {
  const parts = host.split(".");
  const isOctet = (part: string) => /^(0|[1-9]\d{0,2})$/.test(part) && Number(part) <= 255;
  return parts.length === 4 && parts.every(isOctet);
}

function prefixOf(quad: string, length: number): number {
  return quad.split(".").reduce((bits, part) => bits * 256 + Number(part), 0) >>> (32 - length);
}

export function isPublicIpv4(host: string): boolean {
  return (
    isDottedQuad(host) &&
    RESERVED_BLOCKS.every(([first, length]) => prefixOf(host, length) !== prefixOf(first, length))
  );
}

export const originOf = (route: { baseUrl: string }) => new URL(route.baseUrl).origin;
export const withoutTrailingSlash = (address: string) => address.replace(/\/+$/, "");

const hasExtras = (url: URL) => Boolean(url.username || url.password || url.search || url.hash);

function isLoopback({ protocol, hostname }: URL): boolean {
  return ["http:", "https:"].includes(protocol) && ["localhost", "127.0.0.1"].includes(hostname);
}

export function isDevelopmentAddress(url: URL): boolean {
  const { developmentHost } = product.service;
  return isLoopback(url) || (url.protocol === "https:" && url.hostname === developmentHost);
}

/** Whether the service's catalog may name this address. */
export function isCatalogAddress(url: URL, development: boolean): boolean {
  if (hasExtras(url) || !API_PATHS.includes(url.pathname)) return false;
  if (development && isDevelopmentAddress(url)) return true;
  const { webDomain, relayDomain } = product.service;
  const host = url.hostname;
  const isOurs =
    [webDomain, `www.${webDomain}`, relayDomain].includes(host) || host.endsWith(`.${relayDomain}`);
  return url.protocol === "https:" && (isOurs || isPublicIpv4(host));
}

function isPublicHttps({ protocol, hostname }: URL): boolean {
  if (protocol !== "https:" || /(^|\.)localhost$|:/.test(hostname)) return false;
  return !isDottedQuad(hostname) || isPublicIpv4(hostname);
}

/** The origin of an address that the user has typed. Throws `RouteError`. */
export function normalizeRouteAddress(text: string, development: boolean): string {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    throw new RouteError("请输入完整的 HTTPS 线路地址");
  }
  const reachable = isPublicHttps(url) || (development && isLoopback(url));
  if (!reachable || hasExtras(url) || !["/", ...API_PATHS].includes(url.pathname)) {
    throw new RouteError("请使用不含账号、参数或额外路径的公网 HTTPS 地址");
  }
  return url.origin;
}

/** As `normalizeRouteAddress`, but null for an address that will not do. */
export function routeOriginOrNull(text: string, development: boolean): string | null {
  try {
    return normalizeRouteAddress(text, development);
  } catch {
    return null;
  }
}
