import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { CreditCard, Gift } from "lucide-react";
import { type ReactNode, useEffect, useRef, useState } from "react";
import {
  Badge,
  Button,
  Card,
  CopyMarkGroup,
  Skeleton,
  Spinner,
  type Tone,
  Tooltip,
} from "@/controls";
import { InvoiceStatusBadge } from "@/features/invoices/InvoiceDialogs";
import { SupportDialog } from "@/features/support/SupportDialog";
import { formatCredits, formatYuan, planDisplayName } from "@/frame/credits";
import { formatShortDateTime } from "@/frame/dates";
import { openDialog } from "@/frame/dialogs";
import { openExternalUrl } from "@/frame/externalUrl";
import { isRelayOffline } from "@/frame/service";
import { useSelectedWorkspaceId } from "@/frame/session/workspace";
import { billingApi, billingKeys } from "./api";
import { useInvoiceSelection } from "./invoiceSelection";
import { payable } from "./orderFlow";
import { OrderRefButton, useCopied } from "./OrderRef";
import { orderErrorText } from "./PaymentParts";
import type { OrderRecord, RedeemRecord } from "./records";
import { useI18n } from "./texts";

const PAGE = 8;
const LOOK_AHEAD_PX = 160;

type Entry =
  | { kind: "recharge"; id: string; at: string; record: OrderRecord }
  | { kind: "redeem"; id: string; at: string; record: RedeemRecord };

/** Newest first. */
export function mergeRecords(orders: OrderRecord[], redeems: RedeemRecord[]): Entry[] {
  const entries: Entry[] = [
    ...orders.map((record) => ({
      kind: "recharge" as const,
      id: `r-${record.orderId}`,
      at: record.createdAt,
      record,
    })),
    ...redeems.map((record) => ({
      kind: "redeem" as const,
      id: `d-${record.id}`,
      at: record.redeemedAt,
      record,
    })),
  ];
  return entries.sort((a, b) => Date.parse(b.at) - Date.parse(a.at));
}

export function useOrderRecords() {
  return useQuery({
    queryKey: [...billingKeys.records, useSelectedWorkspaceId()],
    queryFn: billingApi.rechargeRecords,
  });
}

/** The space's orders, and its redemptions with `includeRedeem`, from which unpaid ones are paid. */
export function BillingRecords({
  includeRedeem = true,
  title,
}: {
  includeRedeem?: boolean;
  title?: string;
}) {
  const { t } = useI18n();
  const orders = useOrderRecords();
  const redeems = useQuery({
    queryKey: billingKeys.redeemRecords,
    queryFn: billingApi.redeemRecords,
    enabled: includeRedeem,
  });
  const [visible, setVisible] = useState(PAGE);
  const loading = orders.isPending || (includeRedeem && redeems.isPending);
  const offline = isRelayOffline(orders.error) || (includeRedeem && isRelayOffline(redeems.error));
  const entries = mergeRecords(
    orders.data?.items ?? [],
    includeRedeem ? (redeems.data?.items ?? []) : [],
  );
  const invoicing = useInvoiceSelection(orders.data?.items ?? []);
  if (!loading && !offline && entries.length === 0) return null;

  return (
    <CopyMarkGroup>
      <Card
        title={title ?? t("records.title")}
        description={invoicing.selecting ? invoicing.hint : undefined}
        actions={!loading && !offline && invoicing.headerActions}
      >
        {loading ? (
          <div className="space-y-2">
            {[0, 1, 2].map((row) => (
              <Skeleton key={row} className="h-12" />
            ))}
          </div>
        ) : offline ? (
          <p className="py-4 text-center text-sm text-muted-foreground">{t("records.offline")}</p>
        ) : (
          <ul className="divide-y">
            {entries.slice(0, visible).map((entry) => (
              <li key={entry.id} className="py-3">
                {entry.kind === "recharge" ? (
                  <OrderRow
                    order={entry.record}
                    checkbox={invoicing.checkboxFor(entry.record)}
                    onOpenInvoice={invoicing.openFolder}
                  />
                ) : (
                  <RedeemRow record={entry.record} />
                )}
              </li>
            ))}
            {entries.length > visible && (
              // A new row for each page: an observer tells only of changes, so a row that stays in
              // sight after a page came in would otherwise never ask for the next.
              <MoreRow key={visible} onReach={() => setVisible(visible + PAGE)} />
            )}
          </ul>
        )}
        {invoicing.footer}
        {invoicing.dialogs}
      </Card>
    </CopyMarkGroup>
  );
}

/** The nearest ancestor that scrolls, or none when the page itself does. */
function scrollingAncestor(element: Element): Element | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    if (/^(auto|scroll)$/.test(getComputedStyle(node).overflowY)) return node;
  }
  return null;
}

/** Shows more once it comes near the visible area. */
function MoreRow({ onReach }: { onReach(): void }) {
  const row = useRef<HTMLLIElement>(null);
  const latest = useRef(onReach);
  useEffect(() => {
    latest.current = onReach;
  });
  useEffect(() => {
    const element = row.current;
    if (!element || typeof IntersectionObserver === "undefined") return;
    // The margin widens only the root: measured against the window, the scroller that the page
    // lies in would cut the row off until it is in sight.
    const observer = new IntersectionObserver(
      ([entry]) => entry?.isIntersecting && latest.current(),
      { root: scrollingAncestor(element), rootMargin: `${LOOK_AHEAD_PX}px` },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return (
    <li ref={row} className="flex justify-center py-3">
      <Spinner />
    </li>
  );
}

function kindLabel(
  order: OrderRecord,
): `records.kind.${"seat" | "wallet" | "plan" | "upgrade" | "boost"}` {
  const kind = order.kind ?? "wallet";
  if (kind === "plan" && order.workspaceId) return "records.kind.seat";
  if (kind === "plan" || kind === "upgrade" || kind === "boost") return `records.kind.${kind}`;
  return "records.kind.wallet";
}

type BadgeKey =
  `records.badge.${"refunded" | "partRefund" | "refunding" | "paid" | "pending" | "expired"}`;

function stateBadge(order: OrderRecord): [BadgeKey, Tone] {
  const refunded = order.refundedFen ?? 0;
  if (refunded > 0) {
    return refunded >= order.amountFen
      ? ["records.badge.refunded", "neutral"]
      : ["records.badge.partRefund", "neutral"];
  }
  if (order.exceptionState === "resolved") return ["records.badge.refunded", "neutral"];
  if (order.exceptionState) return ["records.badge.refunding", "neutral"];
  if (order.status === "paid") return ["records.badge.paid", "success"];
  if (order.status === "pending") return ["records.badge.pending", "neutral"];
  return ["records.badge.expired", "neutral"];
}

function OrderRow({
  order,
  checkbox,
  onOpenInvoice,
}: {
  order: OrderRecord;
  checkbox: ReactNode;
  onOpenInvoice(id: string): void;
}) {
  const { t } = useI18n();
  const gift = order.kind === "system_gift";
  const refunded = order.refundedFen ?? 0;
  const [badge, tone] = stateBadge(order);
  const parts = gift
    ? [formatShortDateTime(order.createdAt), t("records.systemGift"), t("records.seatBonus")]
    : [
        formatShortDateTime(order.createdAt),
        t(kindLabel(order)),
        order.kind && order.kind !== "wallet" && order.planName
          ? planDisplayName(order.planName)
          : null,
        order.kind === "boost" ? t("records.packs", { count: order.boostPacks ?? 0 }) : null,
        order.workspaceId && order.seatCount
          ? t("records.seats", { count: order.seatCount })
          : null,
        order.method === "alipay" || order.method === "wechat"
          ? t(`records.method.${order.method}`)
          : null,
      ];
  return (
    <div className="flex gap-3">
      {checkbox}
      <span className="mt-0.5 flex size-8 shrink-0 items-center justify-center rounded-full bg-muted">
        {gift ? <Gift className="size-4" /> : <CreditCard className="size-4" />}
      </span>
      <div className="min-w-0 flex-1 space-y-1.5">
        <p className="font-semibold tabular-nums">
          {gift ? `+${formatCredits(order.amountFen)}` : formatYuan(order.amountFen)}
        </p>
        <p className="flex flex-wrap items-center gap-x-1 text-xs text-muted-foreground">
          {parts.filter(Boolean).join(" · ")}
          <OrderRefButton orderId={order.orderId} kind={order.kind} separator=" · " />
        </p>
        {order.exceptionState === "pending" && <ExceptionBox orderId={order.orderId} />}
        {refunded > 0 && (
          <p className="text-xs text-muted-foreground">
            {refunded >= order.amountFen
              ? t("records.refundFull", { amount: formatYuan(refunded) })
              : t("records.refundPart", {
                  amount: formatYuan(refunded),
                  total: formatYuan(order.amountFen),
                })}
          </p>
        )}
        {order.exceptionState === "resolved" && <ResolvedLine orderId={order.orderId} />}
      </div>
      <div className="flex shrink-0 flex-col items-end gap-2">
        <span className="flex gap-1.5">
          {order.invoiceStatus &&
            (order.invoiceApplicationId ? (
              <Tooltip text={t("invoice.view")}>
                <button type="button" onClick={() => onOpenInvoice(order.invoiceApplicationId!)}>
                  <InvoiceStatusBadge status={order.invoiceStatus} />
                </button>
              </Tooltip>
            ) : (
              <InvoiceStatusBadge status={order.invoiceStatus} />
            ))}
          <Badge tone={tone}>{t(badge)}</Badge>
        </span>
        {order.status === "pending" && !order.exceptionState && <PendingActions order={order} />}
      </div>
    </div>
  );
}

function ExceptionBox({ orderId }: { orderId: string }) {
  const { t } = useI18n();
  const { copied, copy } = useCopied();
  return (
    <div className="space-y-2 rounded-md border border-warning/50 bg-warning/10 p-3 text-xs">
      <p className="font-medium">{t("records.exceptionTitle")}</p>
      <p className="text-muted-foreground">{t("records.exceptionDesc")}</p>
      <p className="select-text break-all font-mono">{orderId}</p>
      <div className="flex gap-2">
        <Button size="small" variant="outline" onClick={() => void copy(orderId)}>
          {t(copied ? "records.copied" : "records.copyOrder")}
        </Button>
        <Button size="small" variant="outline" onClick={() => openDialog(SupportDialog)}>
          {t("records.support")}
        </Button>
      </div>
    </div>
  );
}

function ResolvedLine({ orderId }: { orderId: string }) {
  const { t } = useI18n();
  const { copied, copy } = useCopied();
  return (
    <div className="space-y-1 text-xs text-muted-foreground">
      <p>{t("records.resolved")}</p>
      <p className="flex flex-wrap items-center gap-2">
        <span className="select-text break-all font-mono">{orderId}</span>
        <Button size="small" variant="link" onClick={() => void copy(orderId)}>
          {t(copied ? "records.copied" : "records.copyOrder")}
        </Button>
        <Button size="small" variant="link" onClick={() => openDialog(SupportDialog)}>
          {t("records.support")}
        </Button>
      </p>
    </div>
  );
}

/** Pays an unpaid order again, or closes it; the state shown afterwards is the service's. */
function PendingActions({ order }: { order: OrderRecord }) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const refresh = () => queryClient.invalidateQueries({ queryKey: billingKeys.records });
  const repay = useMutation({
    // A payment page that cannot be opened fails as a purchase's does, rather than doing nothing.
    mutationFn: () => billingApi.repayOrder(order.orderId).then(payable),
    onSuccess: ({ payUrl }) => void openExternalUrl(payUrl),
    onSettled: refresh,
  });
  const cancel = useMutation({
    mutationFn: () => billingApi.cancelOrder(order.orderId),
    onSettled: refresh,
  });
  // The last action's failure stays in the card until the next press, so that a refused
  // payment or close is not mistaken for one that went through.
  const failure = repay.error ?? cancel.error;
  return (
    <div className="space-y-1">
      <div className="flex gap-2">
        <Button
          size="small"
          busy={repay.isPending}
          onClick={() => {
            cancel.reset();
            repay.mutate();
          }}
        >
          {t("records.repay")}
        </Button>
        <Button
          size="small"
          variant="outline"
          busy={cancel.isPending}
          onClick={() => {
            repay.reset();
            cancel.mutate();
          }}
        >
          {t("records.close")}
        </Button>
      </div>
      {failure != null && (
        <p role="alert" className="text-xs text-destructive">
          {orderErrorText(failure, t("pay.offline"))}
        </p>
      )}
    </div>
  );
}

function RedeemRow({ record }: { record: RedeemRecord }) {
  const { t } = useI18n();
  const type = ["plan", "team_wallet", "team_seat"].includes(record.type) ? record.type : "wallet";
  const title =
    type === "team_seat"
      ? `${planDisplayName(record.planName) || t("records.redeem.seatFallback")} · ${t("records.seats", { count: record.seatCount ?? 0 })}`
      : type === "plan"
        ? planDisplayName(record.planName) || t("records.redeem.planFallback")
        : formatCredits(record.amountFen ?? 0);
  const parts = [
    formatShortDateTime(record.redeemedAt),
    t(`records.redeem.${type as "wallet"}`),
    record.workspaceName ? t("records.redeem.team", { name: record.workspaceName }) : null,
    record.note?.trim() || null,
  ];
  return (
    <div className="flex gap-3">
      <span className="mt-0.5 flex size-8 shrink-0 items-center justify-center rounded-full bg-muted">
        <Gift className="size-4" />
      </span>
      <div className="min-w-0 flex-1 space-y-1">
        <p className="font-semibold">{title}</p>
        <p className="text-xs text-muted-foreground">{parts.filter(Boolean).join(" · ")}</p>
      </div>
      <Badge tone="success">{t("records.redeemed")}</Badge>
    </div>
  );
}
