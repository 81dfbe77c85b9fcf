import { useEffect, useState } from "react";
import { createStore, useStore } from "zustand";
import { serviceApi } from "@/frame/service/api";
import { ApiError } from "@/frame/service/errors";
import type { Session, VerifyAnswer } from "@/frame/service/records";
import { reportUnexpected } from "@/frame/service/reports";
import { defineTexts } from "@/frame/texts";
import { login } from "./auth";
import { asSession } from "./current";
import { CODE_LENGTH, digitsOnly, isValidPhone, PHONE_LENGTH, startResendCountdown } from "./phone";
import { EMPTY_FORM, type SignInForm, signInView, UNKNOWN_NUMBER } from "./signInForm";

const CHECK_DELAY_MS = 250;
export const MAX_INVITE_LENGTH = 32;
const DEVICE_DIALOG_CLOSED = { deviceLimit: null, selectedDeviceId: null };

const { translate } = defineTexts({ "login.failed": "登录失败:{error}" });

const failureText = (error: unknown) => reportUnexpected(error, { path: "login" });
const signInFailed = (error: unknown) => translate("login.failed", { error: failureText(error) });

type Change = (changes: Partial<SignInForm>) => void;

/** What the user can do on the sign-in screen. An action that is not on offer does nothing. */
export class SignInFlow {
  readonly store = createStore(() => EMPTY_FORM);
  #phoneEdits = 0;
  #checkTimer: ReturnType<typeof setTimeout> | undefined;
  #stopCountdown = () => {};

  constructor(private readonly onSignedIn: (session: Session) => Promise<void>) {}

  get view() {
    return signInView(this.#form);
  }

  setPhone(text: string): void {
    const phone = digitsOnly(text, PHONE_LENGTH);
    if (phone === this.#form.phone) return;
    this.#phoneEdits += 1;
    clearTimeout(this.#checkTimer);
    this.#change({ phone, ...UNKNOWN_NUMBER, ...DEVICE_DIALOG_CLOSED });
    if (!isValidPhone(phone)) return;
    this.#change({ check: "running" });
    this.#checkTimer = setTimeout(() => this.#checkRequirement(), CHECK_DELAY_MS);
  }

  setCode(text: string): void {
    this.#change({ code: digitsOnly(text, CODE_LENGTH), ...DEVICE_DIALOG_CLOSED });
  }

  async sendCode(): Promise<void> {
    if (!this.view.canSend) return;
    const { phone, validatedInvite } = this.#form;
    const change = this.#changeForThisNumber();
    this.#change({ sending: true, sendError: null });
    try {
      const { devCode } = await serviceApi.sendLoginCode(phone, validatedInvite ?? undefined);
      this.#stopCountdown = startResendCountdown((countdown) => this.#change({ countdown }));
      if (devCode && !this.#form.code) change({ code: devCode });
    } catch (error) {
      if (error instanceof ApiError && error.code === "invite_code_invalid") {
        const requirement = { ...this.#form.requirement, inviteRequired: true };
        const inviteError = error.message;
        change({ requirement, validatedInvite: null, inviteDismissed: false, inviteError });
      } else {
        change({ sendError: failureText(error) });
      }
    }
    this.#change({ sending: false });
  }

  async submit(): Promise<void> {
    if (!this.view.canContinue) return;
    await this.#verify({ inviteCode: this.#form.validatedInvite ?? undefined });
  }

  setInviteInput(text: string): void {
    const { registration } = this.#form;
    this.#change({
      inviteInput: text.toUpperCase().slice(0, MAX_INVITE_LENGTH),
      inviteError: null,
      registration: registration && { ...registration, error: undefined },
    });
  }

  async submitInvite(): Promise<void> {
    if (!this.view.inviteDialog?.canSubmit) return;
    const { registration, inviteInput } = this.#form;
    const invite = inviteInput.trim();
    this.#change({ submittingInvite: true, inviteError: null });
    if (registration) await this.#register(registration.registerTicket, invite);
    else await this.#validateInvite(invite);
    this.#change({ submittingInvite: false });
  }

  dismissInvite(): void {
    if (!this.#form.submittingInvite) this.#change({ inviteDismissed: true });
  }

  reopenInvite(): void {
    this.#change({ inviteDismissed: false });
  }

  selectDevice(selectedDeviceId: string): void {
    this.#change({ selectedDeviceId });
  }

  /** Signs the selected computer out, and this one in. */
  async confirmDevice(): Promise<void> {
    const { deviceLimit, selectedDeviceId, verifying } = this.#form;
    if (!deviceLimit || selectedDeviceId === null || verifying) return;
    await this.#verify({ kickDeviceId: selectedDeviceId, loginTicket: deviceLimit.loginTicket });
  }

  cancelDeviceLimit(): void {
    if (!this.#form.verifying) this.#change(DEVICE_DIALOG_CLOSED);
  }

  stopTimers(): void {
    clearTimeout(this.#checkTimer);
    this.#stopCountdown();
  }

  get #form(): SignInForm {
    return this.store.getState();
  }

  #change: Change = (changes) => this.store.setState(changes);

  /** For the answer to a request: it counts only if the number has not been edited meanwhile. */
  #changeForThisNumber(): Change {
    const edits = this.#phoneEdits;
    return (changes) => {
      if (edits === this.#phoneEdits) this.#change(changes);
    };
  }

  #checkRequirement(): void {
    const change = this.#changeForThisNumber();
    serviceApi.registrationRequirement(this.#form.phone).then(
      (requirement) => change({ requirement, check: "idle" }),
      () => change({ check: "failed" }),
    );
  }

  async #validateInvite(invite: string): Promise<void> {
    const change = this.#changeForThisNumber();
    try {
      const requirement = await serviceApi.validateInviteCode(this.#form.phone, invite);
      if (requirement.inviteRequired) {
        change({ requirement, validatedInvite: invite, sendError: null });
      } else {
        change({ requirement, validatedInvite: null, inviteInput: "" });
      }
    } catch (error) {
      change({ inviteError: failureText(error) });
    }
  }

  async #register(ticket: string, invite: string): Promise<void> {
    const change = this.#changeForThisNumber();
    try {
      await this.#follow(await serviceApi.verifyWithInvite(ticket, invite), change);
    } catch (error) {
      // The ticket may be spent, so the user starts again with a new code.
      const inviteError = signInFailed(error);
      change({ registration: null, code: "", validatedInvite: null, inviteError });
    }
  }

  async #verify(options: Parameters<typeof serviceApi.verify>[2]): Promise<void> {
    const { phone, code } = this.#form;
    const change = this.#changeForThisNumber();
    this.#change({ verifying: true, verifyError: null });
    try {
      await this.#follow(await serviceApi.verify(phone, code, options), change);
    } catch (error) {
      change({ verifyError: signInFailed(error) });
    }
    this.#change({ verifying: false });
  }

  async #follow(answer: VerifyAnswer, change: Change): Promise<void> {
    if ("deviceLimit" in answer) {
      change({
        requirement: { inviteRequired: false },
        registration: null,
        validatedInvite: null,
        deviceLimit: answer.deviceLimit,
        selectedDeviceId: answer.deviceLimit.devices[0]?.deviceId ?? null,
      });
    } else if ("inviteRequired" in answer) {
      change({
        requirement: { inviteRequired: true, notice: answer.inviteRequired.notice },
        registration: answer.inviteRequired,
        validatedInvite: null,
        inviteDismissed: false,
        ...DEVICE_DIALOG_CLOSED,
      });
    } else {
      // Anything else would put a session without its token or user in force.
      const session = asSession(answer);
      if (!session) throw new Error("The sign-in answer holds no session");
      await this.onSignedIn(session);
    }
  }
}

/** A sign-in that lasts as long as the component: what to draw, and what to dispatch to. */
export function useSignIn() {
  const [flow] = useState(() => new SignInFlow(login));
  useEffect(() => () => flow.stopTimers(), [flow]);
  return { view: signInView(useStore(flow.store)), flow };
}
