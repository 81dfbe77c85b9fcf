import { useRef } from "react";
import { Button, Field, Input, Logo, Notice } from "@/controls";
import { type SignInFlow, type SignInHint, useAuth, useSignIn } from "@/frame/session";
import { DeviceLimitDialog } from "./DeviceLimitDialog";
import { InviteDialog } from "./InviteDialog";
import { useI18n } from "./texts";

export function LoginScreen() {
  const { t } = useI18n();
  const { sessionExpired } = useAuth();
  const { view, flow } = useSignIn();
  const phoneField = useRef<HTMLInputElement>(null);
  const codeField = useRef<HTMLInputElement>(null);
  const error = view.sendError ?? view.verifyError;

  function sendCode() {
    codeField.current?.focus();
    void flow.sendCode();
  }

  function changePhone() {
    flow.dismissInvite();
    // The dialog holds the focus until it is gone.
    requestAnimationFrame(() => {
      phoneField.current?.focus();
      phoneField.current?.select();
    });
  }

  return (
    <main className="welcome-backdrop flex h-full overflow-y-auto p-6">
      <div className="m-auto w-full max-w-sm animate-rise pb-6">
        <header className="mb-7 flex flex-col items-center gap-4">
          <Logo className="size-14" />
          <h1 className="text-2xl font-semibold tracking-tight">{t("login.title")}</h1>
        </header>

        <form
          aria-label={t("login.cardTitle")}
          onSubmit={(event) => {
            event.preventDefault();
            void flow.submit();
          }}
          className="surface flex flex-col gap-4 p-6"
        >
          <h2 className="text-base font-semibold">{t("login.cardTitle")}</h2>
          {sessionExpired && <Notice tone="warning">{t("login.sessionExpired")}</Notice>}

          {/* No maxLength: it would cut a number pasted with spaces before those are dropped. */}
          <Field label={t("login.phone")}>
            <Input
              ref={phoneField}
              autoFocus
              size="form"
              inputMode="numeric"
              autoComplete="tel-national"
              placeholder={t("login.phonePlaceholder")}
              value={view.phone}
              onChange={(event) => flow.setPhone(event.target.value)}
            />
          </Field>
          <Field label={t("common.code")}>
            <div className="flex gap-2">
              <Input
                ref={codeField}
                size="form"
                inputMode="numeric"
                autoComplete="one-time-code"
                placeholder={t("login.codePlaceholder")}
                value={view.code}
                onChange={(event) => flow.setCode(event.target.value)}
              />
              <Button
                variant="outline"
                size="large"
                disabled={!view.canSend}
                busy={view.sending}
                onClick={sendCode}
                className="w-32 px-0 tabular-nums"
              >
                {view.countdown > 0 ? `${view.countdown}s` : t("common.sendCode")}
              </Button>
            </div>
          </Field>

          {error && !view.deviceLimitDialog && <Notice>{error}</Notice>}
          <Button
            type="submit"
            size="large"
            disabled={!view.canContinue}
            busy={view.verifying}
            className="mt-1"
          >
            {view.verifying ? t("login.signingIn") : t("login.continue")}
          </Button>
          {view.hints.map((hint) => (
            <Hint key={hint} hint={hint} flow={flow} />
          ))}
        </form>
      </div>

      {view.inviteDialog && (
        <InviteDialog {...view.inviteDialog} phone={view.phone} flow={flow} onClose={changePhone} />
      )}
      {view.deviceLimitDialog && (
        <DeviceLimitDialog
          {...view.deviceLimitDialog}
          signingIn={view.verifying}
          error={view.verifyError}
          flow={flow}
        />
      )}
    </main>
  );
}

function Hint({ hint, flow }: { hint: SignInHint; flow: SignInFlow }) {
  const { t } = useI18n();
  const text = t(`login.${hint}`);
  switch (hint) {
    case "autoCreate":
      return <p className="text-center text-xs text-muted-foreground">{text}</p>;
    case "inviteValidated":
      return <Notice tone="success">{text}</Notice>;
    case "registrationCheckFailed":
      return <Notice>{text}</Notice>;
    case "inviteDismissed": {
      const reopen = (
        <Button variant="link" size="small" onClick={() => flow.reopenInvite()}>
          {t("login.inviteOpen")}
        </Button>
      );
      return (
        <Notice tone="warning" action={reopen}>
          {text}
        </Notice>
      );
    }
  }
}
