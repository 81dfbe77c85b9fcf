import { AlertTriangle, ChevronDown, ExternalLink } from "lucide-react";
import { type ReactNode, useState } from "react";
import { Button, cn, ModalDialog, Spinner } from "@/controls";
import { formatYuan } from "@/frame/credits";
import { openExternalUrl } from "@/frame/externalUrl";
import { isRelayOffline } from "@/frame/service";
import { purchaseErrorText } from "./orderFlow";
import { AGREEMENT } from "./agreement";
import { useI18n } from "./texts";

/** The agreement's checkbox, with the document to unfold below it. */
export function RechargeAgreement({
  agreed,
  onToggle,
  disabled,
}: {
  agreed: boolean;
  onToggle(agreed: boolean): void;
  disabled?: boolean;
}) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  return (
    <div className="space-y-2 text-xs">
      <div className="flex items-center gap-1">
        <input
          type="checkbox"
          className="size-3.5 accent-primary"
          aria-label={t("pay.agreeLabel")}
          checked={agreed}
          disabled={disabled}
          onChange={(event) => onToggle(event.target.checked)}
        />
        <span className="text-muted-foreground">{t("pay.agree")}</span>
        <button
          type="button"
          aria-expanded={open}
          onClick={() => setOpen(!open)}
          className="inline-flex items-center gap-0.5 font-medium text-primary hover:underline"
        >
          {t("pay.agreementLink")}
          <ChevronDown className={cn("size-3 transition-transform", open && "rotate-180")} />
        </button>
      </div>
      {open && (
        <div className="max-h-56 space-y-2 overflow-y-auto rounded-md border bg-muted/40 p-3">
          <p className="font-semibold">{AGREEMENT.title}</p>
          <p className="text-muted-foreground">{AGREEMENT.updated}</p>
          <p>{AGREEMENT.intro}</p>
          {AGREEMENT.sections.map((section) => (
            <div
              key={section.heading}
              className={cn(
                "space-y-1",
                section.emphasis && "rounded-md border border-warning/50 bg-warning/10 p-2",
              )}
            >
              <p className="font-medium">{section.heading}</p>
              <p className="text-muted-foreground">{section.body}</p>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

/** A create request's failure, as a confirmation shows it. */
export function orderErrorText(error: unknown, offlineText: string): string {
  return isRelayOffline(error) ? offlineText : purchaseErrorText(error);
}

interface PayConfirmDialogProps {
  itemLabel: string;
  amountFen: number;
  busy: boolean;
  error: unknown;
  onConfirm(): void;
  onClose(): void;
}

/** Confirms a purchase against the agreement, before its order is made. */
export function PayConfirmDialog(props: PayConfirmDialogProps) {
  const { itemLabel, amountFen, busy, error, onConfirm, onClose } = props;
  const { t } = useI18n();
  const [agreed, setAgreed] = useState(false);
  const actions = (
    <>
      <Button variant="outline" disabled={busy} onClick={onClose}>
        {t("common.cancel")}
      </Button>
      <Button busy={busy} disabled={!agreed} onClick={onConfirm}>
        {t("pay.confirm")}
      </Button>
    </>
  );
  return (
    <ModalDialog
      title={t("pay.confirmTitle")}
      onClose={onClose}
      dismissDisabled={busy}
      actions={actions}
    >
      <div className="space-y-4">
        <div className="rounded-lg border bg-muted/40 p-4">
          <p className="text-sm text-muted-foreground">{itemLabel}</p>
          <p className="mt-1 text-3xl font-semibold tabular-nums">{formatYuan(amountFen)}</p>
        </div>
        <p className="text-xs text-muted-foreground">{t("pay.confirmNote")}</p>
        <RechargeAgreement agreed={agreed} onToggle={setAgreed} disabled={busy} />
        {error != null && (
          <p role="alert" className="text-xs text-destructive">
            {orderErrorText(error, t("pay.offline"))}
          </p>
        )}
        {!agreed && <p className="text-xs text-muted-foreground">{t("pay.agreeFirst")}</p>}
      </div>
    </ModalDialog>
  );
}

/** A payment that arrived for something that could not be provided. */
export function OrderExceptionPanel({ orderId, onReset }: { orderId: string; onReset(): void }) {
  const { t } = useI18n();
  return (
    <div className="flex flex-col items-center gap-3 rounded-lg border border-warning/50 bg-warning/10 px-6 py-8 text-center">
      <AlertTriangle className="size-8 text-warning" aria-hidden />
      <p className="font-semibold">{t("pay.exceptionTitle")}</p>
      <p className="max-w-md select-text break-all text-sm text-muted-foreground">
        {t("pay.exceptionDesc", { orderId })}
      </p>
      <Button onClick={onReset}>{t("common.done")}</Button>
    </div>
  );
}

/** While the user pays in the browser. */
export function WaitingPanel({
  title,
  description,
  payUrl,
  onCancel,
}: {
  title?: string;
  description: string;
  payUrl: string;
  onCancel(): void;
}) {
  const { t } = useI18n();
  return (
    <div className="flex flex-col items-center gap-3 px-6 py-8 text-center">
      <p className="text-lg font-semibold">{title ?? t("pay.waitingTitle")}</p>
      <p className="max-w-md text-sm text-muted-foreground">{description}</p>
      <Button variant="outline" icon={ExternalLink} onClick={() => void openExternalUrl(payUrl)}>
        {t("pay.openPage")}
      </Button>
      <p className="flex items-center gap-2 text-xs text-muted-foreground" role="status">
        <Spinner />
        {t("pay.waiting")}
      </p>
      <Button variant="ghost" onClick={onCancel}>
        {t("common.cancel")}
      </Button>
    </div>
  );
}

/** A finished purchase: a title, a line, the figures and the way back. */
export function SuccessPanel({
  title,
  description,
  rows,
  onDone,
}: {
  title: string;
  description: string;
  rows: [label: string, value: ReactNode][];
  onDone(): void;
}) {
  const { t } = useI18n();
  return (
    <div className="mx-auto flex max-w-md flex-col gap-4 px-6 py-6">
      <div className="text-center">
        <p className="text-lg font-semibold text-success">{title}</p>
        <p className="text-sm text-muted-foreground">{description}</p>
      </div>
      <dl className="divide-y rounded-lg border text-sm">
        {rows.map(([label, value]) => (
          <div key={label} className="flex items-center justify-between gap-4 px-4 py-2.5">
            <dt className="text-muted-foreground">{label}</dt>
            <dd className="font-medium">{value}</dd>
          </div>
        ))}
      </dl>
      <Button onClick={onDone}>{t("common.done")}</Button>
    </div>
  );
}
