import type {
  CodeSent,
  RegistrationRequirement,
  VerifyAnswer,
} from "../../../ui/src/frame/service/records";
import { issueTicket, redeemTicket, requireClient, requireCode, requirePhone } from "../access";
import { fieldsOf, Refusal, type Endpoints } from "../http";
import {
  addAccount,
  addDevice,
  findAccount,
  removeDevice,
  SIGN_IN_CODE,
  type Account,
  type ServiceState,
} from "../state";
import { describeDevice } from "./devices";

const INVITE_NOTICE = "Pelmora 目前仅对受邀用户开放。\n请向邀请您的朋友索取邀请码。";
const INVALID_INVITE = "邀请码无效或已被使用";

type Fields = ReturnType<typeof fieldsOf>;

export function signInEndpoints(state: ServiceState): Endpoints {
  const needsInvite = (phone: string) => state.inviteRequired && !findAccount(state, phone);

  function requirement(phone: string): RegistrationRequirement {
    const inviteRequired = needsInvite(phone);
    return { inviteRequired, notice: inviteRequired ? INVITE_NOTICE : "" };
  }

  function requireInvite(phone: string, inviteCode = ""): void {
    if (needsInvite(phone) && !state.inviteCodes.includes(inviteCode)) {
      throw new Refusal(400, "invite_code_invalid", INVALID_INVITE);
    }
  }

  /** The number that the caller has proved to own, by a ticket or by its code. */
  function provenPhone(fields: Fields): string {
    const registerTicket = fields.optionalText("registerTicket");
    if (registerTicket) return redeemTicket(state, registerTicket, "register");
    const loginTicket = fields.optionalText("loginTicket");
    if (loginTicket) return redeemTicket(state, loginTicket, "login");
    requireCode(fields.text("code"));
    return requirePhone(fields.text("phone"));
  }

  function spendInvite(inviteCode = ""): boolean {
    const index = state.inviteCodes.indexOf(inviteCode);
    if (index >= 0) state.inviteCodes.splice(index, 1);
    return index >= 0;
  }

  function openSession(account: Account, fields: Fields): VerifyAnswer {
    const deviceId = fields.text("deviceId");
    const replaced = [deviceId, fields.optionalText("kickDeviceId")];
    for (const device of account.devices.filter((other) => replaced.includes(other.deviceId))) {
      state.supersededTokens.push(device.sessionToken);
      removeDevice(account, device);
    }
    const computers = account.devices.filter((device) => device.kind === "desktop");
    if (computers.length >= state.maxComputers) {
      const loginTicket = issueTicket(state, { purpose: "login", phone: account.phone });
      const devices = computers.map(describeDevice);
      return { deviceLimit: { maxDevices: state.maxComputers, devices, loginTicket } };
    }
    const label = fields.optionalText("deviceLabel") ?? null;
    const token = addDevice(account, deviceId, { label }).sessionToken;
    return { token, user: { id: account.id, phone: account.phone } };
  }

  return {
    "POST /api/auth/registration-requirement"(request) {
      requireClient(request);
      return requirement(requirePhone(fieldsOf(request).text("phone")));
    },

    "POST /api/auth/validate-invite-code"(request) {
      requireClient(request);
      const fields = fieldsOf(request);
      const phone = requirePhone(fields.text("phone"));
      requireInvite(phone, fields.text("inviteCode"));
      return requirement(phone);
    },

    "POST /api/auth/send-code"(request): CodeSent {
      requireClient(request);
      const fields = fieldsOf(request);
      const phone = requirePhone(fields.text("phone"));
      if (fields.optionalText("purpose") === "login") {
        requireInvite(phone, fields.optionalText("inviteCode"));
      }
      return { devCode: SIGN_IN_CODE };
    },

    "POST /api/auth/verify"(request): VerifyAnswer {
      requireClient(request);
      const fields = fieldsOf(request);
      const phone = provenPhone(fields);
      const inviteCode = fields.optionalText("inviteCode");
      if (needsInvite(phone) && !spendInvite(inviteCode)) {
        const registerTicket = issueTicket(state, { purpose: "register", phone });
        const error = inviteCode ? INVALID_INVITE : undefined;
        return { inviteRequired: { notice: INVITE_NOTICE, registerTicket, error } };
      }
      return openSession(findAccount(state, phone) ?? addAccount(state, phone), fields);
    },
  };
}
