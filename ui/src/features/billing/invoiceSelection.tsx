import { useQueryClient } from "@tanstack/react-query";
import { type ReactNode, useEffect, useMemo, useState } from "react";
import { Button, Tooltip } from "@/controls";
import { INVOICE_OVERVIEW, useInvoiceOverview } from "@/features/invoices/api";
import { InvoiceApplyDialog, InvoiceFolderDialog } from "@/features/invoices/InvoiceDialogs";
import { formatYuan } from "@/frame/credits";
import { billingKeys } from "./api";
import type { OrderRecord } from "./records";
import { useI18n } from "./texts";

const DEFAULT_MAX_ORDERS = 50;

/** Finished Alipay payments that nothing has claimed yet: no refund, exception or invoice. */
export const isInvoiceable = (order: OrderRecord) =>
  order.status === "paid" &&
  order.method === "alipay" &&
  order.kind !== "system_gift" &&
  !order.exceptionState &&
  !(order.refundedFen && order.refundedFen > 0) &&
  !order.invoiceStatus;

/** The records' invoice requests: choosing payments, applying, and the folder of invoices. */
export function useInvoiceSelection(orders: OrderRecord[]) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const overview = useInvoiceOverview();
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<string[]>([]);
  const [applying, setApplying] = useState(false);
  const [folder, setFolder] = useState<{ highlight: string | null } | null>(null);
  const eligible = useMemo(() => orders.filter(isInvoiceable), [orders]);
  const eligibleKey = eligible.map(({ orderId }) => orderId).join(",");
  const limit = overview.data?.maxOrders ?? DEFAULT_MAX_ORDERS;
  const enabled = overview.data?.enabled === true;
  const applications = overview.data?.applications.length ?? 0;

  useEffect(() => {
    const ids = new Set(eligibleKey.split(","));
    setSelected((current) => current.filter((id) => ids.has(id)));
  }, [eligibleKey]);

  const total = eligible
    .filter(({ orderId }) => selected.includes(orderId))
    .reduce((sum, order) => sum + order.amountFen, 0);
  const overLimit = overview.data?.maxAmountFen != null && total > overview.data.maxAmountFen;
  const full = selected.length === Math.min(eligible.length, limit);

  const toggle = () => {
    if (selecting) setSelected([]);
    setSelecting(!selecting);
  };
  const applyLabel = selecting
    ? t("invoice.cancel")
    : !enabled
      ? t("invoice.preparing")
      : eligible.length
        ? t("invoice.apply")
        : t("invoice.none");
  const applyButton = (
    <Button
      size="small"
      variant={selecting ? "outline" : "default"}
      disabled={
        overview.isPending || overview.isError || (!selecting && (!enabled || !eligible.length))
      }
      onClick={toggle}
    >
      {applyLabel}
    </Button>
  );
  const headerActions = (
    <>
      {!selecting && applications > 0 && (
        <Button size="small" variant="outline" onClick={() => setFolder({ highlight: null })}>
          {t("invoice.folder", { count: applications })}
        </Button>
      )}
      {!enabled && overview.data ? (
        <Tooltip text={t("invoice.preparingTip")}>
          <span>{applyButton}</span>
        </Tooltip>
      ) : (
        applyButton
      )}
    </>
  );

  const checkboxFor = (order: OrderRecord): ReactNode => {
    if (!selecting) return null;
    if (!isInvoiceable(order)) return <span className="w-4 shrink-0" />;
    const checked = selected.includes(order.orderId);
    return (
      <input
        type="checkbox"
        className="mt-2 size-4 shrink-0 accent-primary"
        aria-label={t("invoice.select", { amount: formatYuan(order.amountFen) })}
        checked={checked}
        onChange={() =>
          setSelected((current) =>
            checked
              ? current.filter((id) => id !== order.orderId)
              : current.length < limit
                ? [...current, order.orderId]
                : current,
          )
        }
      />
    );
  };

  const footer = selecting && (
    <div className="flex flex-wrap items-center justify-between gap-3 border-t pt-3 text-sm">
      <span>
        {t("invoice.selected", { count: selected.length, amount: formatYuan(total) })}
        <Button
          variant="link"
          size="small"
          className="ml-3"
          disabled={!eligible.length}
          onClick={() =>
            setSelected(full ? [] : eligible.slice(0, limit).map(({ orderId }) => orderId))
          }
        >
          {full && selected.length > 0 ? t("invoice.clear") : t("invoice.selectAll")}
        </Button>
      </span>
      <Button
        size="small"
        disabled={overLimit || selected.length === 0}
        onClick={() => setApplying(true)}
      >
        {overLimit ? t("invoice.overLimit") : t("invoice.fillTitle")}
      </Button>
    </div>
  );

  const dialogs = (
    <>
      {applying && (
        <InvoiceApplyDialog
          orderIds={selected}
          amountFen={total}
          onClose={() => setApplying(false)}
          onSubmitted={(id) => {
            setApplying(false);
            setSelecting(false);
            setSelected([]);
            void queryClient.invalidateQueries({ queryKey: billingKeys.records });
            void queryClient.invalidateQueries({ queryKey: INVOICE_OVERVIEW });
            setFolder({ highlight: id });
          }}
        />
      )}
      {folder && (
        <InvoiceFolderDialog highlightId={folder.highlight} onClose={() => setFolder(null)} />
      )}
    </>
  );

  return {
    selecting,
    hint: t("invoice.selectHint", { max: limit }),
    headerActions,
    checkboxFor,
    footer,
    dialogs,
    openFolder: (id: string) => setFolder({ highlight: id }),
  };
}
