import type { RouteEntry } from "@/frame/service/records";
import { originOf } from "./address";
import type { RouteSample } from "./state";

const PINGS_PER_ROUTE = 3;

export interface Measurement {
  origin: string;
  source: "health" | "heartbeat";
  /** "success", "failure", or another outcome of a heartbeat. */
  kind: string;
  latencyMs: number | null;
  /** When the measuring began. */
  atMs: number;
}

export interface HeartbeatSample {
  origin: string;
  kind: string;
  latencyMs?: number | null;
  atMs: number;
  sampleStartedMs?: number | null;
}

export type Ping = (baseUrl: string) => Promise<number>;

/** Pings a route a few times at once, and takes the median of those that succeed. */
export async function probeRoute(route: RouteEntry, ping: Ping): Promise<Measurement> {
  const atMs = Date.now();
  const pings = Array.from({ length: PINGS_PER_ROUTE }, () => ping(route.baseUrl).catch(() => []));
  const times = (await Promise.all(pings)).flat().sort((a, b) => a - b);
  const latencyMs = times[Math.floor(times.length / 2)] ?? null;
  const kind = latencyMs === null ? "failure" : "success";
  return { origin: originOf(route), source: "health", kind, latencyMs, atMs };
}

/**
 * When a measurement that began at `startedMs` on the wall clock began on the monotonic one, as
 * seen now. Measurements are ordered so, since the system's clock may have been put back or forward
 * between two of them, and the later must still be taken for the later.
 */
function began(startedMs: number): number {
  return performance.now() - Math.max(0, Date.now() - startedMs);
}

interface Known {
  measurement: Measurement;
  began: number;
}

/** The latest that is known about each origin, from probes and from heartbeats. */
export class LatencyTable {
  #probes = new Map<string, Known>();
  #heartbeats = new Map<string, Known>();

  replaceProbes(probes: Measurement[]): void {
    this.#probes = new Map(
      probes.map((probe) => [probe.origin, { measurement: probe, began: began(probe.atMs) }]),
    );
  }

  recordHeartbeat({ origin, kind, latencyMs, atMs, sampleStartedMs }: HeartbeatSample): void {
    const isTimed = kind === "success" && latencyMs != null && Number.isFinite(latencyMs);
    const startedMs = sampleStartedMs ?? atMs;
    const measurement = {
      origin,
      source: "heartbeat" as const,
      kind,
      latencyMs: isTimed ? Math.max(0, Math.round(latencyMs)) : null,
      atMs: startedMs,
    };
    this.#heartbeats.set(origin, { measurement, began: began(startedMs) });
  }

  latest(route: RouteEntry): Measurement | undefined {
    const probe = this.#probes.get(originOf(route));
    const heartbeat = this.#heartbeats.get(originOf(route));
    return (heartbeat && (!probe || heartbeat.began >= probe.began) ? heartbeat : probe)
      ?.measurement;
  }

  /** Only probes compare fairly across routes; a later failed heartbeat withdraws one. */
  sample(route: RouteEntry): RouteSample {
    const origin = originOf(route);
    const isUp = this.latest(route)?.latencyMs != null;
    return { origin, ms: isUp ? (this.#probes.get(origin)?.measurement.latencyMs ?? null) : null };
  }
}
