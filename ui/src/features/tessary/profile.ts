// A compact profile of this installation that the service is told while a user is signed in: which
// coding tools are installed, how the program is set up and which optional features are on. It is
// sent again only when it changed, or after six hours.

import { autostart, invoke } from "@/frame/bridge";
import { apiRequest } from "@/frame/service/client";
import { sessionUserId } from "@/frame/session";
import { routeState } from "@/frame/routes";
import { CodexConfigApi } from "@/features/codex/commands";
import { contextWindowSummary } from "@/features/more/contextWindowSummary";
import { labFlag } from "@/features/more/labFlags";
import { customRelayApi } from "@/features/relays/commands";
import { readRelayMode, readRelaySource } from "@/features/relays/settings";
import { isServiceEnabled } from "@/features/service/enabledFlag";
import { readPreventSleep } from "@/features/settings/power";
import { listAllowedProjects } from "./projects";
import { standby } from "./standby";

export const REPORT_EVERY_MS = 6 * 3_600_000;
export const FIRST_ATTEMPT_MS = 30_000;
export const ATTEMPT_EVERY_MS = 3_600_000;
const KEY = "pelmora.clientProfile.v1";

type Group = Record<string, unknown>;
export type ClientProfile = Partial<Record<"codex" | "service" | "features" | "runtime", Group>>;

const settledValue = async <T>(work: () => Promise<T> | T): Promise<T | undefined> => {
  try {
    return await work();
  } catch {
    return undefined;
  }
};

/** Drops unknown values and empty groups. */
function groups(profile: Record<string, Group>): ClientProfile {
  const kept: ClientProfile = {};
  for (const [name, group] of Object.entries(profile)) {
    const fields = Object.fromEntries(
      Object.entries(group).filter(([, value]) => value !== undefined && value !== null),
    );
    if (Object.keys(fields).length > 0) kept[name as keyof ClientProfile] = fields;
  }
  return kept;
}

function configOwner(status: { configReadable?: boolean; configOwner?: string | null }) {
  if (status.configReadable === false) return "unreadable";
  if (status.configOwner == null) return "none";
  if (status.configOwner === "desktop") return "morapel";
  if (status.configOwner === "web") return "cli";
  return "other";
}

export async function buildClientProfile(): Promise<ClientProfile> {
  const [env, relay, relays, tessary, allowed, preventSleep, autoLaunch] = await Promise.all([
    settledValue(() =>
      invoke<{
        appInstalled?: boolean;
        appVersion?: string | null;
        cliInstalled?: boolean;
        cliVersion?: string | null;
        os?: string;
        osVersion?: string;
        arch?: string;
        systemProxy?: unknown;
      }>("client_profile_env"),
    ),
    settledValue(() => CodexConfigApi.readRelayStatus()),
    settledValue(() => customRelayApi.read()),
    settledValue(() => standby.enabled()),
    settledValue(() => listAllowedProjects()),
    settledValue(() => readPreventSleep()),
    settledValue(() => autostart.isEnabled()).then((on) => on ?? false),
  ]);
  const route = settledValue(() => routeState.activeRoute?.id ?? "primary");
  const manual = settledValue(() => routeState.preferences.manualId !== null);
  return groups({
    codex: {
      appInstalled: env?.appInstalled,
      appVersion: env?.appVersion,
      cliInstalled: env?.cliInstalled,
      cliVersion: env?.cliVersion,
      configOwner: relay && configOwner(relay),
      linkDrift: relay && relay.linkDrift.length > 0,
    },
    service: {
      enabled: isServiceEnabled(),
      relaySource: readRelaySource(),
      relayMode: readRelayMode(),
      customRelayCount: relays?.services.length,
      route: await route,
      routeManual: await manual,
    },
    features: {
      tessary,
      tessaryProjects: allowed?.length,
      pet: labFlag("pet"),
      preventSleep,
      contextWindowOverride: contextWindowSummary().adjusted,
      autoLaunch,
    },
    runtime: {
      os: env?.os,
      osVersion: env?.osVersion,
      arch: env?.arch,
      locale: navigator.language,
      systemProxy: env?.systemProxy,
      channel: "web",
    },
  });
}

/** JSON with the keys of every object sorted, arrays left in their order. */
export function canonicalProfile(profile: unknown): string {
  const sorted = (value: unknown): unknown => {
    if (Array.isArray(value)) return value.map(sorted);
    if (value && typeof value === "object") {
      return Object.fromEntries(
        Object.keys(value)
          .filter((key) => (value as Group)[key] !== undefined)
          .sort()
          .map((key) => [key, sorted((value as Group)[key])]),
      );
    }
    return value;
  };
  return JSON.stringify(sorted(profile));
}

function storedRecord(key: string): { payload: string; at: number } | null {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(key) ?? "null");
    if (value && typeof value === "object") {
      const { payload, at } = value as Record<string, unknown>;
      if (typeof payload === "string" && typeof at === "number") return { payload, at };
    }
  } catch {
    // Unreadable storage counts as nothing stored.
  }
  return null;
}

/** True when a report was sent. */
export async function reportClientProfileIfDue(now = Date.now()): Promise<boolean> {
  const user = sessionUserId();
  if (!user) return false;
  try {
    const profile = await buildClientProfile();
    if (Object.keys(profile).length === 0) return false;
    const payload = canonicalProfile(profile);
    const key = `${KEY}.${user}`;
    const stored = storedRecord(key);
    const due =
      !stored ||
      stored.payload !== payload ||
      now - stored.at >= REPORT_EVERY_MS ||
      now < stored.at;
    if (!due) return false;
    await apiRequest("/api/account/devices/profile", { method: "POST", body: profile });
    try {
      localStorage.setItem(key, JSON.stringify({ payload, at: now }));
    } catch {
      // The next attempt reports again.
    }
    return true;
  } catch {
    return false;
  }
}

/** One attempt after 30 seconds, then one every hour; nothing after the stop. */
export function startClientProfileSchedule(): () => void {
  let stopped = false;
  let hourly: ReturnType<typeof setInterval> | undefined;
  const attempt = () => {
    if (!stopped) void reportClientProfileIfDue();
  };
  const first = setTimeout(() => {
    attempt();
    hourly = setInterval(attempt, ATTEMPT_EVERY_MS);
  }, FIRST_ATTEMPT_MS);
  return () => {
    stopped = true;
    clearTimeout(first);
    if (hourly) clearInterval(hourly);
  };
}
