// How the account's phone number and its signed-in devices are written out.

import type { AccountDevice, AccountDevices } from "@/frame/service/records";
import { translate } from "./texts";

const DEFAULT_DESKTOP_LIMIT = 2;

/** 138****5678; a number of another length is shown as it is. */
export function maskPhone(phone: string): string {
  return phone.length === 11 ? `${phone.slice(0, 3)}****${phone.slice(-4)}` : phone;
}

export function desktopLimit(list: Pick<AccountDevices, "maxDesktopDevices" | "maxDevices">) {
  return list.maxDesktopDevices ?? list.maxDevices ?? DEFAULT_DESKTOP_LIMIT;
}

/** abcdef01…6789 for an id longer than 12 characters. */
export function shortDeviceId(id: string): string {
  return id.length > 12 ? `${id.slice(0, 8)}…${id.slice(-4)}` : id;
}

export function deviceName(device: Pick<AccountDevice, "kind" | "label" | "deviceId">): string {
  const label = device.label?.trim();
  if (label) return label;
  const id = shortDeviceId(device.deviceId);
  return translate(
    device.kind === "mobile" ? "settings.devices.mobileName" : "settings.devices.desktopName",
    { id },
  );
}
