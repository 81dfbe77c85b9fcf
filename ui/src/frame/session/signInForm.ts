// What the sign-in screen knows, and what it shows of that. `SignInFlow` makes the changes.

import { formatDateTime } from "@/frame/dates";
import type {
  DeviceLimit,
  PendingRegistration,
  RegistrationRequirement,
  SignedInComputer,
} from "@/frame/service/records";
import { isValidPhone, MIN_CODE_LENGTH } from "./phone";

/** What is known about the number in the phone field, and forgotten when that changes. */
export interface NumberFacts {
  requirement: RegistrationRequirement | null;
  check: "idle" | "running" | "failed";
  registration: PendingRegistration | null;
  inviteInput: string;
  validatedInvite: string | null;
  inviteDismissed: boolean;
  inviteError: string | null;
}

export interface SignInForm extends NumberFacts {
  phone: string;
  code: string;
  /** Seconds until another code may be sent. */
  countdown: number;
  sending: boolean;
  verifying: boolean;
  submittingInvite: boolean;
  sendError: string | null;
  verifyError: string | null;
  deviceLimit: DeviceLimit | null;
  selectedDeviceId: string | null;
}

export const UNKNOWN_NUMBER: NumberFacts = {
  requirement: null,
  check: "idle",
  registration: null,
  inviteInput: "",
  validatedInvite: null,
  inviteDismissed: false,
  inviteError: null,
};

export const EMPTY_FORM: SignInForm = {
  ...UNKNOWN_NUMBER,
  phone: "",
  code: "",
  countdown: 0,
  sending: false,
  verifying: false,
  submittingInvite: false,
  sendError: null,
  verifyError: null,
  deviceLimit: null,
  selectedDeviceId: null,
};

/** The lines that can stand under the fields; each is the text "login." and its name. */
export type SignInHint =
  "inviteValidated" | "inviteDismissed" | "registrationCheckFailed" | "autoCreate";

function describeComputer({ deviceId, label, online, lastSeenAt, createdAt }: SignedInComputer) {
  const seen = new Date(lastSeenAt ?? createdAt);
  const state = online ? "在线" : "离线";
  const withTime = `${online ? "在线 · " : "上次在线 "}${formatDateTime(seen)}`;
  return {
    deviceId,
    name: label || `电脑 ${deviceId.length > 10 ? deviceId.slice(0, 8) : deviceId}`,
    online,
    state,
    activity: Number.isNaN(seen.getTime()) ? state : withTime,
  };
}

function inviteDialog(form: SignInForm) {
  return {
    notice: form.registration?.notice ?? form.requirement?.notice ?? "",
    input: form.inviteInput,
    /** Submitting completes the registration, rather than only checking the invitation. */
    registers: form.registration !== null,
    submitting: form.submittingInvite,
    canSubmit: form.inviteInput.trim() !== "" && !form.submittingInvite,
    error: form.registration?.error || form.inviteError,
  };
}

function deviceLimitDialog(form: SignInForm, { maxDevices, devices }: DeviceLimit) {
  return {
    maxDevices,
    computers: devices.map(describeComputer),
    selectedDeviceId: form.selectedDeviceId,
    canConfirm: form.selectedDeviceId !== null && !form.verifying,
  };
}

export function signInView(form: SignInForm) {
  const registering = form.registration !== null;
  const inviteNeeded = registering || form.requirement?.inviteRequired === true;
  const inviteMissing = inviteNeeded && form.validatedInvite === null;
  const numberReady = isValidPhone(form.phone) && form.check === "idle" && !inviteMissing;
  const occupied = form.verifying || form.submittingInvite || registering || form.deviceLimit;

  const hints: SignInHint[] = [];
  if (inviteNeeded && !inviteMissing && !registering) hints.push("inviteValidated");
  if (inviteMissing && form.inviteDismissed) hints.push("inviteDismissed");
  if (form.check === "failed") hints.push("registrationCheckFailed");
  if (!inviteNeeded) hints.push("autoCreate");

  return {
    phone: form.phone,
    code: form.code,
    countdown: form.countdown,
    sending: form.sending,
    verifying: form.verifying,
    canSend: numberReady && form.countdown === 0 && !form.sending,
    canContinue: numberReady && form.code.length >= MIN_CODE_LENGTH && !occupied,
    sendError: form.sendError,
    verifyError: form.verifyError,
    hints,
    /** Null while closed. */
    inviteDialog:
      !form.inviteDismissed && (registering || inviteMissing) ? inviteDialog(form) : null,
    /** Null while closed. */
    deviceLimitDialog: form.deviceLimit && deviceLimitDialog(form, form.deviceLimit),
  };
}

export type SignInView = ReturnType<typeof signInView>;
