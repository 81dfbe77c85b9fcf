// The paired phone as the service sees it: bind codes that a phone claims, the pairings that
// follow, the phones that the desktop's peer link may let in, and the run credentials and push
// notifications of Tessary; beside them the desktop's installation profile. Everything is kept for
// tests to read.

import { randomBytes } from "node:crypto";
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
  lastSeenAt: string | null;
}

export interface RunCredential {
  credentialId: string;
  token: string;
  billingScopeId: string;
  desktopDeviceId: string;
  revoked: boolean;
}

export interface RemoteState {
  bindCodes: Map<string, { desktopDeviceId: string; expiresAt: number }>;
  pairings: Pairing[];
  desktopAddrs: Map<string, unknown>;
  telemetry: unknown[];
  credentials: RunCredential[];
  notifications: Record<string, unknown>[];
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
      credentials: [],
      notifications: [],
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
    "POST /api/tessary/run-credentials"(request) {
      const { device } = requireSession(state, request);
      const billingScopeId = fieldsOf(request).text("billingScopeId");
      const credential = {
        credentialId: newId("cred_"),
        // A run's token as the desktop's runners take it: a digit, two letters, "_", and 32
        // random bytes in URL-safe base64.
        token: `1tr_${randomBytes(32).toString("base64url")}`,
        billingScopeId,
        desktopDeviceId: device.deviceId,
        revoked: false,
      };
      remote.credentials.push(credential);
      return { token: credential.token, credentialId: credential.credentialId };
    },
    "DELETE /api/tessary/run-credentials"(request) {
      const { device } = requireSession(state, request);
      const credentialId = fieldsOf(request).text("credentialId");
      const credential = remote.credentials.find(
        (c) => c.credentialId === credentialId && c.desktopDeviceId === device.deviceId,
      );
      if (!credential) throw new Refusal(404, "not_found", "运行凭据不存在");
      credential.revoked = true;
      return {};
    },
    "POST /api/account/devices/profile"(request) {
      const { device } = requireSession(state, request);
      remote.profiles.set(device.deviceId, parseJsonObject(request.body));
      return {};
    },
    "POST /api/tessary/notifications"(request) {
      requireSession(state, request);
      const fields = fieldsOf(request);
      remote.notifications.push({
        notificationId: fields.text("notificationId"),
        kind: fields.text("kind"),
        phoneDeviceId: fields.text("phoneDeviceId"),
        opaqueThreadToken: fields.text("opaqueThreadToken"),
      });
      return {};
    },
  };
}
