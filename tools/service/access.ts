// Who may call. Each check returns what it has established, or refuses the request.

import { Refusal, type ServiceRequest } from "./http";
import {
  newId,
  SIGN_IN_CODE,
  type Account,
  type Device,
  type ServiceState,
  type Ticket,
} from "./state";

export interface Caller {
  account: Account;
  device: Device;
}

const IDENTITY_HEADERS = {
  "x-pelmora-client": /^desktop$/,
  "x-pelmora-client-version": /^\d+\.\d+\.\d+/,
  "x-pelmora-client-channel": /^web$/,
  "x-pelmora-client-platform": /^windows$/,
};

export function requireClient({ headers }: ServiceRequest): void {
  for (const [name, pattern] of Object.entries(IDENTITY_HEADERS)) {
    if (!pattern.test(String(headers[name]))) {
      throw new Refusal(400, "unsupported_client", `客户端标识 ${name} 无效`);
    }
  }
}

function bearerToken({ headers }: ServiceRequest): string {
  return /^Bearer (.+)$/.exec(headers.authorization ?? "")?.[1] ?? "";
}

function findCaller(state: ServiceState, matches: (device: Device) => boolean): Caller | null {
  for (const account of state.accounts) {
    const device = account.devices.find(matches);
    if (device) return { account, device };
  }
  return null;
}

/** A signed-in client, whichever workspace it is in. */
export function requireSignedIn(state: ServiceState, request: ServiceRequest): Caller {
  requireClient(request);
  const token = bearerToken(request);
  if (state.supersededTokens.includes(token)) {
    throw new Refusal(401, "session_superseded", "账号已在其他设备登录,请重新登录");
  }
  const caller = findCaller(state, (device) => device.sessionToken === token);
  if (!caller) throw new Refusal(401, "unauthorized", "请先登录");
  return caller;
}

/** A signed-in client that names a workspace. */
export function requireSession(state: ServiceState, request: ServiceRequest): Caller {
  const caller = requireSignedIn(state, request);
  if (!request.headers["x-workspace-id"]) {
    throw new Refusal(400, "workspace_required", "请选择空间");
  }
  caller.device.lastSeenAtMs = Date.now();
  return caller;
}

/** A session that belongs to the device which the request names. */
export function requireDevice(
  state: ServiceState,
  request: ServiceRequest,
  deviceId: string | null,
): Caller {
  const caller = requireSession(state, request);
  if (caller.device.deviceId !== deviceId) {
    throw new Refusal(403, "device_mismatch", "登录状态不属于这台设备");
  }
  return caller;
}

export function requireRelayKey(state: ServiceState, request: ServiceRequest): Caller {
  const key = bearerToken(request);
  const caller = findCaller(state, (device) => device.relayKey === key);
  if (!caller) throw new Refusal(401, "invalid_api_key", "密钥无效或已失效");
  return caller;
}

export function requirePhone(phone: string): string {
  if (!/^1[3-9]\d{9}$/.test(phone)) throw new Refusal(400, "invalid_phone", "手机号格式不正确");
  return phone;
}

export function requireCode(code: string): void {
  if (code !== SIGN_IN_CODE) throw new Refusal(400, "invalid_code", "验证码错误或已过期");
}

export function issueTicket(state: ServiceState, ticket: Ticket): string {
  const id = newId("ticket_");
  state.tickets[id] = ticket;
  return id;
}

/** Spends a ticket and returns the number that it vouches for. */
export function redeemTicket(state: ServiceState, id: string, purpose: Ticket["purpose"]): string {
  const ticket = state.tickets[id];
  if (ticket?.purpose !== purpose) {
    throw new Refusal(400, "invalid_ticket", "验证已过期,请重新获取验证码");
  }
  delete state.tickets[id];
  return ticket.phone;
}
