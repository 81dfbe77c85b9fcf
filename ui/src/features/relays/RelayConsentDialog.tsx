import { useState } from "react";
import { Checkbox, ConfirmDialog, Notice } from "@/controls";
import { useI18n } from "./texts";

interface RelayConsentDialogProps {
  name: string;
  baseUrl: string;
  title?: string;
  description?: string;
  confirmLabel?: string;
  /** The caller records the consent. */
  onConfirm(): void;
  onClose(): void;
}

/** Asks before requests go to a relay for the first time. */
export function RelayConsentDialog(props: RelayConsentDialogProps) {
  const { t } = useI18n();
  const [acknowledged, setAcknowledged] = useState(false);
  return (
    <ConfirmDialog
      width="medium"
      title={props.title ?? t("relayMode.consentTitle")}
      confirmLabel={props.confirmLabel ?? t("relayMode.consentConfirm")}
      confirmDisabled={!acknowledged}
      onConfirm={props.onConfirm}
      onClose={props.onClose}
    >
      <p className="truncate" title={props.baseUrl}>
        <span className="font-medium">{props.name}</span>
        {" · "}
        <span className="font-mono text-xs text-muted-foreground">{props.baseUrl}</span>
      </p>
      <Notice tone="warning">
        {props.description ?? t("relayMode.activeDesc") + t("relayMode.usageNote")}
      </Notice>
      <Checkbox checked={acknowledged} onChange={setAcknowledged}>
        {t("relayMode.consentAck")}
      </Checkbox>
    </ConfirmDialog>
  );
}
