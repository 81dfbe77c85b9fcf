import { invoke, listen } from "@/frame/bridge";
import { sessionUserId } from "@/frame/session";
import type { ReasoningMap } from "./reasoning";
import type { RelayService } from "./relay";
import { translate } from "./texts";

/** Every changing command answers with the new summary. */
export interface RelaySummary {
  services: RelayService[];
}

export interface RelaySecret {
  baseUrl: string;
  apiKey: string;
}

export interface RelayDraft {
  /** Absent for a new relay. */
  id?: string;
  name: string;
  baseUrl: string;
  /** Absent to keep the stored key. */
  apiKey?: string;
  websiteUrl: string;
}

export interface RelayTestResult {
  ok: boolean;
  latencyMs: number;
  model: string;
  message: string;
  imageTest: boolean;
  replyText?: string | null;
  replyImage: boolean;
  /** A data URL. */
  replyImageData?: string | null;
  upstreamError?: string | null;
}

export interface RelayModelList {
  ok: boolean;
  models: string[];
  statusCode?: number | null;
  message: string;
  defaultModel: string;
}

/** Runs a command on the signed-in user's relays. Without a user it fails as the back end would. */
export function invokeAsOwner<T>(command: string, args: object = {}): Promise<T> {
  const ownerUserId = sessionUserId();
  if (!ownerUserId) return Promise.reject(translate("customRelay.signInFirst"));
  return invoke<T>(command, { ownerUserId, ...args });
}

export const customRelayApi = {
  read: () => invokeAsOwner<RelaySummary>("read_custom_relay_config"),
  readSecret: (id: string) => invokeAsOwner<RelaySecret>("read_custom_relay_secret", { id }),
  save: (config: RelayDraft) =>
    invokeAsOwner<{ id: string; summary: RelaySummary }>("save_custom_relay_config", { config }),
  remove: (id: string) => invokeAsOwner<RelaySummary>("delete_custom_relay_config", { id }),
  /** The built-in service always stays first. */
  reorder: (ids: string[]) =>
    invokeAsOwner<RelaySummary>("reorder_custom_relay_services", {
      order: { morapelPosition: 0, ids },
    }),
  test: (id: string, model: string) =>
    invokeAsOwner<RelayTestResult>("test_custom_relay_service", { id, model }),
  /** Asks the relay with the address and key of `draft`, else with the stored ones. */
  listModels: (id: string | undefined, draft?: RelaySecret) =>
    invokeAsOwner<RelayModelList>("list_custom_relay_models", { id, draft }),
};

/** One relay's part of the model menu. */
export interface CatalogSpec {
  relayKey: string;
  relayLabel: string;
  includeDefaultModels: boolean;
  defaultModels: readonly string[];
  customModels: string[];
  modelReasoning: ReasoningMap;
}

/** Where the gateway sends requests for the models with a relay's prefix. */
export interface CatalogRoute {
  relayKey: string;
  upstream: RelaySecret & { relayId: string; label: string };
}

export interface CatalogApplied {
  /** The number of menu entries written. */
  injected: number;
  addedModels: string[];
  runningAppServers: number[];
}

export const catalogApi = {
  apply: (specs: CatalogSpec[], menuModels: readonly string[]) =>
    invoke<CatalogApplied>("apply_codex_model_catalog", { specs, menuModels }),
  refreshStatus: () =>
    invoke<{ managed: boolean; refreshNeeded: boolean }>("codex_model_catalog_refresh_status"),
  clear: () => invoke("clear_codex_model_catalog"),
  setRoutes: (routes: CatalogRoute[]) => invoke("set_codex_catalog_routes", { routes }),
  onRefreshDue: (handler: () => void) => listen("codex-catalog-refresh-due", handler),
};

export interface ImportItem {
  id: string;
  name: string;
  baseUrl: string;
}

export interface ImportScan {
  installed: boolean;
  /** `blocked` says why a candidate cannot be imported. */
  candidates: (ImportItem & { blocked: string | null; note?: string | null })[];
  message?: string | null;
}

export interface ImportResult {
  summary: RelaySummary;
  imported: number;
  skipped: { name: string; reason: string }[];
}

export const ccSwitchApi = {
  scan: () => invoke<ImportScan>("scan_cc_switch_codex_providers"),
  import: (items: ImportItem[]) =>
    invokeAsOwner<ImportResult>("import_cc_switch_codex_providers", { items }),
};
