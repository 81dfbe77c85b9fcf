// Earlier versions pointed Codex straight at the service. Their users are told, once, that Pelmora
// now has to keep running.

import { CodexConfigApi, type CodexConfigSnapshot } from "@/features/codex/commands";
import { isLoopback, parseAddress } from "@/features/gateway/serving";
import { product } from "@/frame/bridge";
import { storedText } from "@/frame/storage";

const notice = storedText("pelmora.proxyRequiredNotice.v1");

export const isProxyNoticePending = () => notice.read() === "pending";
export const markProxyNoticeSeen = () => notice.write("seen");

function usesServiceDirectly({ baseUrl, managedStatus }: CodexConfigSnapshot): boolean {
  const url = parseAddress(baseUrl);
  if (url && isLoopback(url)) return false;
  // A managed configuration counts even where it names no address of its own.
  const { webDomain } = product.service;
  const onWebDomain = !!url && [webDomain, `www.${webDomain}`].includes(url.hostname);
  return managedStatus.source !== "none" || onWebDomain;
}

/** Has to run before a start overwrites the evidence. Never fails. */
export async function decideProxyNotice(): Promise<void> {
  if (isProxyNoticePending() || notice.read() === "seen") return;
  const snapshot = await CodexConfigApi.readConfigSnapshot().catch(() => null);
  if (snapshot && usesServiceDirectly(snapshot)) notice.write("pending");
}
