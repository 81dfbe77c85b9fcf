// The back end's commands and the service's paths that Tessary uses.

import { invoke } from "@/frame/bridge";
import { apiRequest } from "@/frame/service/client";
import { isNumber, isRecord, isText, listOf } from "@/frame/service/shapes";

export interface LinkSession {
  peer: string;
  label?: string;
  path?: string;
  rttMs?: number | null;
  connectedAtMs?: number;
  appVersion?: string;
  protocol?: number;
  rxBytes?: number;
  txBytes?: number;
  lostPackets?: number;
  pathsOpen?: number;
}

export interface LinkStatus {
  running: boolean;
  endpointId?: string | null;
  connectedCount: number;
  authorizedCount: number;
  grantsUsable: boolean;
  grantsStaleInMs?: number | null;
  profile?: {
    udp_v4?: boolean;
    udp_v6?: boolean;
    mapping_varies?: boolean | null;
    has_global_v6?: boolean;
    preferred_relay?: string | null;
    relay_latency_ms?: number | null;
  } | null;
  sessions: LinkSession[];
  addr?: unknown;
}

export interface AllowedProject {
  id: string;
  name: string;
  path: string;
}

export interface CodexProject {
  name: string;
  path: string;
}

export interface SpawnCandidates {
  paths: string[];
  officialAppInstalled: boolean;
  remedy?: "install_official_app" | "open_official_app" | null;
}

export interface Pairing {
  id: string;
  label?: string;
  phoneDeviceId: string;
  lastSeenAt?: string | null;
}

export interface RunnerSnapshot {
  maxConcurrentRunners: number;
  activeRunners: number;
}

export const tessaryApi = {
  linkStart: () => invoke<{ addr: unknown; endpointId: string }>("p2p_start"),
  linkStop: () => invoke("p2p_stop"),
  linkStatus: () => invoke<LinkStatus>("p2p_status"),
  syncGrants: (phones: unknown) => invoke<number>("p2p_sync_grants", { phones }),
  enforceGrantFreshness: () => invoke<boolean>("p2p_enforce_grant_freshness"),
  hostStart: (input: {
    desktopDeviceId: string;
    projects: AllowedProject[];
    codexPath?: string | null;
    billingScopeId: string;
  }) =>
    invoke<{ runtimeId: string; maxConcurrentRunners: number }>("tessary_host_start", { input }),
  hostStop: () => invoke("tessary_host_stop"),
  hostProjects: (projects: AllowedProject[]) => invoke("tessary_host_projects", { projects }),
  hostBillingScope: (billingScopeId: string) =>
    invoke("tessary_host_billing_scope", { billingScopeId }),
  stopAllRunners: () => invoke("tessary_stop_all_runners"),
  scratchRoot: () => invoke<string>("tessary_scratch_root"),
  canonicalDir: (path: string) => invoke<string>("canonicalize_existing_dir", { path }),
  codexProjects: () => invoke<CodexProject[]>("list_codex_projects"),
  spawnCandidates: () => invoke<SpawnCandidates>("list_codex_spawn_candidates"),
  devToolsStatus: () => invoke<{ codex?: { applied?: boolean } }>("dev_tools_status"),
  storeInitialize: () => invoke("tessary_store_initialize"),
  storeDiagnostics: () => invoke<Record<string, unknown>>("tessary_diagnostics"),
  presenceStart: (token: string, payload: unknown) =>
    invoke("presence_heartbeat_start", { token, payload }),
  presenceUpdate: (payload: unknown, immediate: boolean) =>
    invoke("presence_heartbeat_update", { payload, immediate }),
  presenceStop: () => invoke("presence_heartbeat_stop"),
};

/** A phone is shown by the start of its device id. */
const isPairing = (value: unknown) => isRecord(value) && isText(value.phoneDeviceId);
const isBindCode = (answer: unknown) =>
  isRecord(answer) && isText(answer.code) && isNumber(answer.expiresAt);

export const remoteApi = {
  pairings: () => apiRequest<Pairing[]>("/api/remote/pairings", { accepts: listOf(isPairing) }),
  bindCode: (desktopLabel: string) =>
    apiRequest<{ code: string; expiresAt: number }>("/api/remote/pairings/code", {
      method: "POST",
      body: { desktopLabel },
      accepts: isBindCode,
    }),
  revoke: (pairingId: string) =>
    apiRequest<{ revoked: boolean }>("/api/remote/pairings", {
      method: "DELETE",
      body: { pairingId },
    }),
  desktopAddr: (addr: unknown) =>
    apiRequest("/api/remote/p2p/desktop-addr", { method: "POST", body: { addr } }),
  authorizedPhones: () => apiRequest<unknown>("/api/remote/p2p/authorized-phones"),
  telemetry: (report: object) =>
    apiRequest("/api/remote/p2p/telemetry", { method: "POST", body: report }),
};
