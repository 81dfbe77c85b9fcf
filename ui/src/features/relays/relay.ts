// A relay service that the user has added, and what follows from its record.

import type { RelayConfig } from "@/frame/service";

export interface RelayService {
  id: string;
  name: string;
  baseUrl: string;
  websiteUrl: string;
  hasApiKey: boolean;
  slugKey?: string | null;
  /** Present for a relay that is signed in by account rather than by key. */
  oauth?: { provider: "chatgpt" | "copilot" | "grok"; accountId: string } | null;
}

/** The id, the relay key and the source name of our own service. */
export const BUILT_IN = "morapel";

/** Stands for our own service, first, wherever it is listed beside the relays. */
export const BUILT_IN_ENTRY: RelayService = {
  id: BUILT_IN,
  name: "Pelmora",
  baseUrl: "",
  websiteUrl: "",
  hasApiKey: true,
  slugKey: BUILT_IN,
};

const KEY_LENGTH = 8;

/** Names a relay in the injection settings, in the model menu and in the gateway's routes. */
export function relayKeyOf({ id, slugKey }: Pick<RelayService, "id" | "slugKey">): string {
  return slugKey?.trim() || id.replaceAll("-", "").slice(0, KEY_LENGTH);
}

export function relayLabel({ name, baseUrl }: Pick<RelayService, "name" | "baseUrl">): string {
  try {
    return name.trim() || new URL(baseUrl).host;
  } catch {
    return baseUrl;
  }
}

/** A retired relay is kept and listed, but never used. */
export const isRetired = ({ oauth }: RelayService) => !!oauth && oauth.provider !== "chatgpt";

/** The names in `list`, trimmed, each once, in order. */
export function cleanModelList(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  const names = list.filter((name) => typeof name === "string").map((name) => name.trim());
  return [...new Set(names.filter(Boolean))];
}

/** The configuration in effect while a custom relay gets all requests. */
export function customProviderConfig(
  { baseUrl, apiKey }: Pick<RelayConfig, "baseUrl" | "apiKey">,
  { routes, routesVersion, apiKeyBaseUrl, ...service }: RelayConfig,
): RelayConfig {
  const providerName = "自定义 OpenAI API";
  return { ...service, baseUrl, apiKey, providerName, disableResponseStorage: true };
}
