import type { AccountDevices, SignedInComputer } from "../../../ui/src/frame/service/records";
import { requireSession, requireSignedIn } from "../access";
import { fieldsOf, parseJsonObject, Refusal, type Endpoints } from "../http";
import { removeDevice, type Device, type ServiceState } from "../state";

const ONLINE_FOR_MS = 120_000;

export function describeDevice(device: Device): SignedInComputer {
  const { deviceId, label, createdAtMs, lastSeenAtMs } = device;
  return {
    deviceId,
    label: label ?? "",
    online: lastSeenAtMs !== null && Date.now() - lastSeenAtMs < ONLINE_FOR_MS,
    lastSeenAt: lastSeenAtMs === null ? null : new Date(lastSeenAtMs).toISOString(),
    createdAt: new Date(createdAtMs).toISOString(),
  };
}

/** The node's address as the desktop reports it: its id, and its relays and direct addresses
 * where it has any. */
function isPeerReport(value: unknown): boolean {
  if (typeof value !== "object" || value === null || !("addr" in value)) return false;
  const addr = value.addr as Record<string, unknown> | null;
  const list = (key: string) => addr?.[key] === undefined || Array.isArray(addr[key]);
  return typeof addr?.id === "string" && list("relays") && list("direct");
}

export function deviceEndpoints(state: ServiceState): Endpoints {
  return {
    "GET /api/account/devices"(request): AccountDevices {
      const caller = requireSession(state, request);
      const devices = caller.account.devices.map((device) => ({
        ...describeDevice(device),
        kind: device.kind,
        current: device === caller.device,
      }));
      return { devices, maxDesktopDevices: state.maxComputers };
    },

    // The desktop reports whichever workspace the window shows, so no workspace is named. The
    // report marks the device as seen and is kept for tests to read.
    "POST /api/account/devices/presence"(request) {
      const caller = requireSignedIn(state, request);
      const body = parseJsonObject(request.body);
      if (typeof body.remoteControlEnabled !== "boolean") {
        throw new Refusal(400, "invalid_request", "remoteControlEnabled 必须是布尔值");
      }
      if ("p2p" in body && !isPeerReport(body.p2p)) {
        throw new Refusal(400, "invalid_request", "p2p 必须带有本机的地址");
      }
      caller.device.lastSeenAtMs = Date.now();
      caller.device.presence = body;
      return {};
    },

    "DELETE /api/account/devices"(request) {
      const { account } = requireSession(state, request);
      const fields = fieldsOf(request);
      const device = account.devices.find(
        ({ kind, deviceId }) =>
          kind === fields.text("kind") && deviceId === fields.text("deviceId"),
      );
      if (!device) throw new Refusal(404, "device_not_found", "该设备已不在登录列表中");
      removeDevice(account, device);
      return {};
    },
  };
}
