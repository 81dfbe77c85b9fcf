import { useId } from "react";
import { Button, Field, Input, ModalDialog, Notice } from "@/controls";
import { MAX_INVITE_LENGTH, type SignInFlow, type SignInView } from "@/frame/session";
import { useI18n } from "./texts";

type InviteDialogProps = NonNullable<SignInView["inviteDialog"]> & {
  phone: string;
  flow: SignInFlow;
  onClose(): void;
};

export function InviteDialog({ phone, flow, onClose, ...invite }: InviteDialogProps) {
  const { t } = useI18n();
  const formId = useId();
  const labels = invite.registers
    ? { idle: t("login.inviteSubmit"), busy: t("login.inviteSubmitting") }
    : { idle: t("login.inviteValidate"), busy: t("common.verifying") };

  return (
    <ModalDialog
      title={t("login.inviteTitle")}
      description={t("login.inviteSubtitle", { phone })}
      closeLabel={t("login.changePhone")}
      dismissDisabled={invite.submitting}
      onClose={onClose}
      actions={
        <Button
          type="submit"
          form={formId}
          size="large"
          disabled={!invite.canSubmit}
          busy={invite.submitting}
          className="w-full"
        >
          {invite.submitting ? labels.busy : labels.idle}
        </Button>
      }
    >
      {invite.notice && <Notice tone="neutral">{invite.notice}</Notice>}
      <form
        id={formId}
        onSubmit={(event) => {
          event.preventDefault();
          void flow.submitInvite();
        }}
      >
        <Field label={t("login.inviteLabel")} error={invite.error}>
          <Input
            data-autofocus
            size="form"
            maxLength={MAX_INVITE_LENGTH}
            placeholder={t("login.invitePlaceholder")}
            value={invite.input}
            onChange={(event) => flow.setInviteInput(event.target.value)}
          />
        </Field>
      </form>
    </ModalDialog>
  );
}
