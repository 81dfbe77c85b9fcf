// The paired phone as the service sees it: bind codes that a phone claims, the pairings that
// follow, the phones that the desktop's peer link may let in, and the address at which a phone
// dials its desktop; beside them the desktop's installation profile. Everything is kept for tests
// to read. Tessary's run credentials and pushes are the Tessary stand-in's.

import { requireSession } from "../access";
import { fieldsOf, parseJsonObject, Refusal, type Endpoints } from "../http";
import { newId, type ServiceState } from "../state";

const BIND_CODE_FOR_MS = 5 * 60_000;

export interface Pairing {
  id: string;
  desktopDeviceId: string;
  phoneDeviceId: string;
  endpointId: string;
  label: string;
  /** When the phone last came to the service for its desktop; null until it has. */
  lastSeenAt: string | null;
}

export interface RemoteState {
  bindCodes: Map<string, { desktopDeviceId: string; expiresAt: number }>;
  pairings: Pairing[];
  desktopAddrs: Map<string, unknown>;
  telemetry: unknown[];
  /** The last installation profile of each desktop device. */
  profiles: Map<string, Record<string, unknown>>;
}

const remotes = new WeakMap<ServiceState, RemoteState>();

export function remoteState(state: ServiceState): RemoteState {
  let remote = remotes.get(state);
  if (!remote) {
    remote = {
      bindCodes: new Map(),
      pairings: [],
      desktopAddrs: new Map(),
      telemetry: [],
      profiles: new Map(),
    };
    remotes.set(state, remote);
  }
  return remote;
}

/** What a phone does when it scans the desktop's code: the pairing, or null for a code that is
 * unknown or expired. */
export function claimBindCode(
  state: ServiceState,
  code: string,
  phone: { phoneDeviceId: string; endpointId: string; label: string },
): Pairing | null {
  const remote = remoteState(state);
  const bind = remote.bindCodes.get(code);
  remote.bindCodes.delete(code);
  if (!bind || bind.expiresAt < Date.now()) return null;
  // A desktop pairs with one phone: a new one replaces the old.
  remote.pairings = remote.pairings.filter((p) => p.desktopDeviceId !== bind.desktopDeviceId);
  const pairing = {
    id: newId("pair_"),
    desktopDeviceId: bind.desktopDeviceId,
    lastSeenAt: null,
    ...phone,
  };
  remote.pairings.push(pairing);
  return pairing;
}

/** What a paired phone does before it dials its desktop: it asks for the address that the desktop
 * reported, and is seen. Null for a phone that is not paired, or a desktop that reported none. */
export function desktopAddrFor(state: ServiceState, phoneDeviceId: string): unknown {
  const remote = remoteState(state);
  const pairing = remote.pairings.find((p) => p.phoneDeviceId === phoneDeviceId);
  if (!pairing) return null;
  pairing.lastSeenAt = new Date().toISOString();
  return remote.desktopAddrs.get(pairing.desktopDeviceId) ?? null;
}

export function remoteEndpoints(state: ServiceState): Endpoints {
  const remote = remoteState(state);
  const mine = (deviceId: string) => remote.pairings.filter((p) => p.desktopDeviceId === deviceId);
  return {
    "GET /api/remote/pairings"(request) {
      const { device } = requireSession(state, request);
      return mine(device.deviceId).map(({ id, label, phoneDeviceId, lastSeenAt }) => ({
        id,
        label,
        phoneDeviceId,
        lastSeenAt,
      }));
    },
    "POST /api/remote/pairings/code"(request) {
      const { device } = requireSession(state, request);
      fieldsOf(request).text("desktopLabel");
      const code = newId("bind_");
      const expiresAt = Date.now() + BIND_CODE_FOR_MS;
      remote.bindCodes.set(code, { desktopDeviceId: device.deviceId, expiresAt });
      return { code, expiresAt };
    },
    "DELETE /api/remote/pairings"(request) {
      const { device } = requireSession(state, request);
      const pairingId = fieldsOf(request).text("pairingId");
      const before = remote.pairings.length;
      remote.pairings = remote.pairings.filter(
        (p) => !(p.id === pairingId && p.desktopDeviceId === device.deviceId),
      );
      return { revoked: remote.pairings.length < before };
    },
    "POST /api/remote/p2p/desktop-addr"(request) {
      const { device } = requireSession(state, request);
      const body = parseJsonObject(request.body);
      if (typeof body.addr !== "object" || body.addr === null) {
        throw new Refusal(400, "invalid_request", "addr 必须是对象");
      }
      remote.desktopAddrs.set(device.deviceId, body.addr);
      return {};
    },
    "GET /api/remote/p2p/authorized-phones"(request) {
      const { device } = requireSession(state, request);
      return mine(device.deviceId).map(({ endpointId, label }) => ({ endpointId, label }));
    },
    "POST /api/remote/p2p/telemetry"(request) {
      requireSession(state, request);
      remote.telemetry.push(parseJsonObject(request.body));
      return {};
    },
    "POST /api/account/devices/profile"(request) {
      const { device } = requireSession(state, request);
      remote.profiles.set(device.deviceId, parseJsonObject(request.body));
      return {};
    },
  };
}
