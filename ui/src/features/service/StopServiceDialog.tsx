import { Power } from "lucide-react";
import { ConfirmDialog, Notice } from "@/controls";
import { useI18n } from "./texts";

interface StopServiceDialogProps {
  /** The last start found another tool that switches Codex's configuration. */
  thirdPartySwitcher?: boolean;
  onConfirm(): void;
  /** The user closed it without stopping. */
  onDismiss?(): void;
  onClose(): void;
}

export function StopServiceDialog({
  thirdPartySwitcher,
  onConfirm,
  onDismiss,
  onClose,
}: StopServiceDialogProps) {
  const { t } = useI18n();

  function confirm() {
    onClose();
    onConfirm();
  }

  function dismiss() {
    onClose();
    onDismiss?.();
  }

  return (
    <ConfirmDialog
      destructive
      width="medium"
      title={t("service.stop.title")}
      icon={Power}
      iconClassName="text-destructive"
      description={t("service.stop.desc")}
      confirmLabel={t("service.stop.confirm")}
      closeLabel={t("common.cancel")}
      onConfirm={confirm}
      onClose={dismiss}
    >
      <Notice tone="neutral">{t("service.stop.sessionsNotice")}</Notice>
      {thirdPartySwitcher && <Notice tone="warning">{t("service.stop.thirdPartyNotice")}</Notice>}
      <p className="font-medium">{t("service.stop.confirmQuestion")}</p>
    </ConfirmDialog>
  );
}
