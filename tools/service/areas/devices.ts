import type { AccountDevices, SignedInComputer } from "../../../ui/src/frame/service/records";
import { requireSession } from "../access";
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

    // The session check marks the device as seen; the report is kept for tests to read.
    "POST /api/account/devices/presence"(request) {
      const caller = requireSession(state, request);
      const body = parseJsonObject(request.body);
      if (typeof body.remoteControlEnabled !== "boolean") {
        throw new Refusal(400, "invalid_request", "remoteControlEnabled 必须是布尔值");
      }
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
