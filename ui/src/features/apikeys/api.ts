import { apiRequest } from "@/frame/service/client";
import { holding } from "@/frame/service/shapes";
import { isRecord } from "@/frame/storage";

export interface ApiKey {
  id: string;
  name: string;
  keyHint: string;
  totalCreditFen: number;
  lastUsedAt?: string | null;
}

export interface ApiKeyList {
  keys: ApiKey[];
  maxActiveKeys?: number;
  maxConcurrency?: number;
}

/** A list the page can show: without its keys, it fails as an answer rather than take the window. */
const isKeyList = (answer: unknown) =>
  isRecord(answer) && Array.isArray(answer.keys) && answer.keys.every(isRecord);

/** The secret is shown this once: an answer without it is a failure, not a key made in silence. */
const isCreatedKey = holding("key", (key) => typeof key === "string" && key !== "");

export const apiKeysApi = {
  list: () => apiRequest<ApiKeyList>("/api/relay/api-keys", { accepts: isKeyList }),
  create: (name: string) =>
    apiRequest<{ key: string }>("/api/relay/api-keys", {
      method: "POST",
      body: { name },
      accepts: isCreatedKey,
    }),
  remove: (id: string) =>
    apiRequest<void>(`/api/relay/api-keys/${encodeURIComponent(id)}`, { method: "DELETE" }),
};

/** Without a word from the service: two keys for oneself, five for a team. */
export const keyLimit = (list: ApiKeyList, personal: boolean) =>
  list.maxActiveKeys ?? (personal ? 2 : 5);
