import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { Button, Card, Field, Input, Notice } from "@/controls";
import { errorText, lastStepError, serviceApi, serviceKeys } from "@/frame/service";
import {
  CODE_LENGTH,
  digitsOnly,
  isValidPhone,
  MIN_CODE_LENGTH,
  PHONE_LENGTH,
  replaceSessionUser,
  startResendCountdown,
  useAuth,
} from "@/frame/session";
import { maskPhone } from "./devices";
import { useI18n } from "./texts";

type Step = "old" | "new";

/** Moves the account to another number, once the current one has been proven. */
export function PhoneCard() {
  const { t } = useI18n();
  const { session } = useAuth();
  const queryClient = useQueryClient();
  const phone = session?.user.phone ?? "";

  const [editing, setEditing] = useState(false);
  const [step, setStep] = useState<Step>("old");
  const [oldCode, setOldCode] = useState("");
  const [ticket, setTicket] = useState("");
  const [newPhone, setNewPhone] = useState("");
  const [newCode, setNewCode] = useState("");
  const [countdown, setCountdown] = useState(0);
  const stopTicker = useRef<(() => void) | null>(null);

  const stopCountdown = () => {
    stopTicker.current?.();
    stopTicker.current = null;
    setCountdown(0);
  };
  useEffect(() => () => stopTicker.current?.(), []);

  const send = useMutation({
    mutationFn: (to: string) => serviceApi.sendCode(to),
    onSuccess({ devCode }) {
      stopTicker.current?.();
      stopTicker.current = startResendCountdown(setCountdown);
      if (!devCode) return;
      const fill = (current: string) => current || devCode.slice(0, CODE_LENGTH);
      if (step === "old") setOldCode(fill);
      else setNewCode(fill);
    },
  });
  const verifyOld = useMutation({
    mutationFn: () => serviceApi.verifyOldPhone(oldCode),
    onSuccess(answer) {
      setTicket(answer.ticket);
      setStep("new");
      send.reset();
      stopCountdown();
    },
  });
  const change = useMutation({
    mutationFn: () => serviceApi.changePhone(newPhone, newCode, ticket),
    async onSuccess({ user }) {
      // The session stays the one that runs: signing in anew would restart what hangs on it.
      await replaceSessionUser(user);
      void queryClient.invalidateQueries({ queryKey: serviceKeys.account });
      reset();
    },
  });

  function reset() {
    setEditing(false);
    setStep("old");
    setOldCode("");
    setTicket("");
    setNewPhone("");
    setNewCode("");
    stopCountdown();
    send.reset();
    verifyOld.reset();
    change.reset();
  }

  const sendLabel = countdown > 0 ? t("settings.phone.resendIn", { n: countdown }) : undefined;
  const failure = lastStepError(send, verifyOld, change);

  if (!editing) {
    return (
      <Card
        title={t("settings.phone.title")}
        description={t("settings.phone.desc")}
        actions={
          <Button variant="outline" size="small" onClick={() => setEditing(true)}>
            {t("settings.phone.change")}
          </Button>
        }
      >
        <p className="tabular-nums">{phone}</p>
      </Card>
    );
  }

  // No maxLength on these fields: it would cut a pasted number before its blanks or hyphens are
  // dropped. Dropping them keeps the number to its length.
  const codeInput = (value: string, set: (code: string) => void, placeholder: string) => (
    <Input
      inputMode="numeric"
      autoComplete="one-time-code"
      placeholder={placeholder}
      value={value}
      onChange={(event) => set(digitsOnly(event.target.value, CODE_LENGTH))}
    />
  );

  return (
    <Card title={t("settings.phone.title")} description={t("settings.phone.desc")}>
      <div className="space-y-4">
        {step === "old" ? (
          <>
            <p className="text-xs text-muted-foreground">
              {t("settings.phone.verifyOldHint", { phone: maskPhone(phone) })}
            </p>
            <div className="flex items-end gap-2">
              <Field label={t("common.code")} className="flex-1">
                {codeInput(oldCode, setOldCode, t("settings.phone.oldCodePlaceholder"))}
              </Field>
              <Button
                variant="outline"
                disabled={countdown > 0 || send.isPending || !phone}
                busy={send.isPending}
                onClick={() => send.mutate(phone)}
              >
                {sendLabel ?? t("common.sendCode")}
              </Button>
            </div>
            <div className="flex justify-end gap-2">
              <Button variant="ghost" disabled={verifyOld.isPending} onClick={reset}>
                {t("common.cancel")}
              </Button>
              <Button
                disabled={oldCode.length < MIN_CODE_LENGTH || verifyOld.isPending}
                busy={verifyOld.isPending}
                onClick={() => verifyOld.mutate()}
              >
                {verifyOld.isPending ? t("common.verifying") : t("common.next")}
              </Button>
            </div>
          </>
        ) : (
          <>
            <p className="text-xs text-success">{t("settings.phone.verified")}</p>
            <Field label={t("settings.phone.newPhone")}>
              <Input
                inputMode="numeric"
                placeholder={t("settings.phone.newPhonePlaceholder")}
                value={newPhone}
                onChange={(event) => setNewPhone(digitsOnly(event.target.value, PHONE_LENGTH))}
              />
            </Field>
            <div className="flex items-end gap-2">
              <Field label={t("common.code")} className="flex-1">
                {codeInput(newCode, setNewCode, t("settings.phone.newCodePlaceholder"))}
              </Field>
              <Button
                variant="outline"
                disabled={!isValidPhone(newPhone) || countdown > 0 || send.isPending}
                busy={send.isPending}
                onClick={() => send.mutate(newPhone)}
              >
                {sendLabel ?? t("common.sendCode")}
              </Button>
            </div>
            <div className="flex justify-end gap-2">
              <Button variant="ghost" disabled={change.isPending} onClick={reset}>
                {t("common.cancel")}
              </Button>
              <Button
                disabled={
                  !isValidPhone(newPhone) ||
                  newCode.length < MIN_CODE_LENGTH ||
                  change.isPending ||
                  send.isPending
                }
                busy={change.isPending}
                onClick={() => change.mutate()}
              >
                {change.isPending ? t("common.submitting") : t("settings.phone.confirm")}
              </Button>
            </div>
          </>
        )}
        {failure && <Notice>{errorText(failure)}</Notice>}
      </div>
    </Card>
  );
}
