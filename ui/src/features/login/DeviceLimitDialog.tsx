import { Badge, ConfirmDialog, RadioCards } from "@/controls";
import type { SignInFlow, SignInView } from "@/frame/session";
import { useI18n } from "./texts";

type DeviceLimitDialogProps = NonNullable<SignInView["deviceLimitDialog"]> & {
  signingIn: boolean;
  error: string | null;
  flow: SignInFlow;
};

export function DeviceLimitDialog({ signingIn, error, flow, ...limit }: DeviceLimitDialogProps) {
  const { t } = useI18n();
  return (
    <ConfirmDialog
      width="medium"
      ariaLabel={t("deviceLimit.label")}
      title={t("deviceLimit.title", { max: limit.maxDevices })}
      description={t("deviceLimit.desc")}
      confirmLabel={t("deviceLimit.confirm")}
      confirmDisabled={!limit.canConfirm}
      busy={signingIn}
      busyLabel={t("deviceLimit.confirming")}
      error={error}
      onConfirm={() => void flow.confirmDevice()}
      onClose={() => flow.cancelDeviceLimit()}
    >
      <RadioCards
        aria-label={t("deviceLimit.label")}
        value={limit.selectedDeviceId}
        disabled={signingIn}
        onChange={(id) => flow.selectDevice(id)}
        options={limit.computers.map((computer) => ({
          value: computer.deviceId,
          label: computer.name,
          description: computer.activity,
          badge: <Badge tone={computer.online ? "success" : "neutral"}>{computer.state}</Badge>,
        }))}
      />
    </ConfirmDialog>
  );
}
