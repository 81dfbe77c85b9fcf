import { useMutation } from "@tanstack/react-query";
import { Download } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import {
  Badge,
  Button,
  cn,
  ConfirmDialog,
  LoadingLine,
  ModalDialog,
  Select,
  type Tone,
} from "@/controls";
import { OrderRefButton } from "@/features/billing/OrderRef";
import { dialogs, invoke } from "@/frame/bridge";
import { formatYuan } from "@/frame/credits";
import { formatShortDateTime } from "@/frame/dates";
import { ApiError, errorMessage, errorText, isRelayOffline } from "@/frame/service";
import {
  type InvoiceApplication,
  invoicesApi,
  OPEN_INVOICE_TITLES,
  titlesOf,
  useInvoiceOverview,
} from "./api";
import { useI18n } from "./texts";
import { invoiceTitleToForm, normalizeInvoiceTitle } from "./titles";

const SHOWN_ORDERS = 3;
const STATUS_TONES: Record<string, Tone> = { issued: "success", failed: "error" };
const KNOWN_STATUSES = ["pending", "issuing", "issued", "failed", "manual_review"];

export function InvoiceStatusBadge({ status }: { status: string }) {
  const { t } = useI18n();
  const label = KNOWN_STATUSES.includes(status) ? t(`status.${status as "pending"}`) : status;
  return <Badge tone={STATUS_TONES[status] ?? "neutral"}>{label}</Badge>;
}

function LoadFailure({ error, onRetry, busy }: { error: unknown; onRetry(): void; busy: boolean }) {
  const { t } = useI18n();
  return (
    <div className="flex items-center justify-between gap-3 text-sm">
      <span className="text-muted-foreground">
        {isRelayOffline(error) ? t("titles.offline") : errorText(error)}
      </span>
      <Button size="small" variant="outline" busy={busy} onClick={onRetry}>
        {t("common.retry")}
      </Button>
    </div>
  );
}

const openTitles = () => window.dispatchEvent(new Event(OPEN_INVOICE_TITLES));

export function InvoiceApplyDialog({
  orderIds,
  amountFen,
  onClose,
  onSubmitted,
}: {
  orderIds: string[];
  amountFen: number;
  onClose(): void;
  onSubmitted(id: string): void;
}) {
  const { t } = useI18n();
  const overview = useInvoiceOverview();
  const titles = titlesOf(overview.data);
  const [picked, setPicked] = useState<string | null>(null);
  const chosen =
    titles.find(({ id }) => id === picked) ??
    titles.find(({ id }) => id === overview.data?.title?.id) ??
    titles[0];
  const enabled = overview.data?.enabled === true;
  const submit = useMutation({
    mutationFn: () => {
      if (!chosen) throw new Error(t("apply.noTitle"));
      return invoicesApi.apply(orderIds, normalizeInvoiceTitle(invoiceTitleToForm(chosen)));
    },
    onSuccess: ({ id }) => onSubmitted(id),
  });
  const leaveForTitles = () => {
    onClose();
    openTitles();
  };
  const typeText = (invoiceType: string) =>
    t(invoiceType === "special" ? "titles.special" : "titles.general");
  return (
    <ConfirmDialog
      title={t("apply.title")}
      description={t("apply.summary", { count: orderIds.length, amount: formatYuan(amountFen) })}
      width="medium"
      onClose={onClose}
      confirmLabel={t("apply.submit")}
      busyLabel={t("apply.submitting")}
      busy={submit.isPending}
      confirmDisabled={!enabled || !chosen || orderIds.length === 0}
      error={
        submit.error == null
          ? null
          : submit.error instanceof ApiError || isRelayOffline(submit.error)
            ? errorText(submit.error)
            : errorMessage(submit.error)
      }
      onConfirm={() => submit.mutate()}
    >
      <div className="space-y-3 text-sm">
        <div className="flex items-center justify-between">
          <span className="font-medium">{t("apply.choose")}</span>
          {titles.length > 0 && (
            <Button
              variant="link"
              size="small"
              disabled={submit.isPending}
              onClick={leaveForTitles}
            >
              {t("apply.manage")}
            </Button>
          )}
        </div>
        {overview.isPending ? (
          <LoadingLine />
        ) : overview.isError && !overview.data ? (
          <LoadFailure
            error={overview.error}
            busy={overview.isFetching}
            onRetry={() => void overview.refetch()}
          />
        ) : !chosen ? (
          <div className="space-y-2 rounded-lg border bg-muted/40 p-4">
            <p className="font-medium">{t("apply.noTitle")}</p>
            <p className="text-xs text-muted-foreground">{t("apply.noTitleDesc")}</p>
            <Button size="small" onClick={leaveForTitles}>
              {t("apply.goAdd")}
            </Button>
          </div>
        ) : (
          <>
            <Select
              aria-label={t("apply.choose")}
              value={chosen.id}
              options={titles.map((title) => ({
                value: title.id,
                label: [
                  title.name,
                  title.kind === "company" ? typeText(title.invoiceType) : null,
                  title.isDefault ? t("titles.default") : null,
                ]
                  .filter(Boolean)
                  .join(" · "),
              }))}
              onChange={setPicked}
            />
            <p className="text-xs text-muted-foreground">
              {chosen.kind === "company"
                ? `${typeText(chosen.invoiceType)} · ${chosen.taxNo}`
                : t("titles.personal")}
            </p>
          </>
        )}
        <p className="text-xs text-muted-foreground">
          {t(enabled ? "apply.hint" : "apply.closed")}
        </p>
      </div>
    </ConfirmDialog>
  );
}

export function InvoiceFolderDialog({
  highlightId,
  onClose,
}: {
  highlightId: string | null;
  onClose(): void;
}) {
  const { t } = useI18n();
  const overview = useInvoiceOverview();
  const applications = overview.data?.applications ?? [];
  return (
    <ModalDialog
      title={t("folder.title")}
      description={
        <>
          {applications.length > 0 && (
            <span className="mr-2">{t("folder.count", { count: applications.length })}</span>
          )}
          {t("folder.desc")}
        </>
      }
      width="wide"
      onClose={onClose}
      actions={<Button onClick={onClose}>{t("common.close")}</Button>}
    >
      <div className="max-h-[60vh] space-y-3 overflow-y-auto">
        {overview.isPending ? (
          <LoadingLine />
        ) : overview.isError && !overview.data ? (
          <LoadFailure
            error={overview.error}
            busy={overview.isFetching}
            onRetry={() => void overview.refetch()}
          />
        ) : applications.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t("folder.empty")}</p>
        ) : (
          applications.map((application) => (
            <ApplicationItem
              key={application.id}
              application={application}
              highlighted={application.id === highlightId}
              count={applications.length}
            />
          ))
        )}
      </div>
    </ModalDialog>
  );
}

function ApplicationItem({
  application,
  highlighted,
  count,
}: {
  application: InvoiceApplication;
  highlighted: boolean;
  count: number;
}) {
  const { t } = useI18n();
  const item = useRef<HTMLDivElement>(null);
  const [expanded, setExpanded] = useState(false);
  useEffect(() => {
    if (highlighted) item.current?.scrollIntoView?.({ block: "nearest" });
  }, [highlighted, count]);
  const orders = application.orders?.length
    ? application.orders
    : (application.orderIds ?? []).map(
        (orderId) => ({ orderId }) as { orderId: string; amountFen?: number; createdAt?: string },
      );
  const shown = expanded ? orders : orders.slice(0, SHOWN_ORDERS);
  const times = [
    t("folder.appliedAt", { time: formatShortDateTime(application.createdAt) }),
    application.issuedAt &&
      t("folder.issuedAt", { time: formatShortDateTime(application.issuedAt) }),
    application.invoiceNo && t("folder.invoiceNo", { no: application.invoiceNo }),
  ];
  return (
    <div
      ref={item}
      className={cn(
        "space-y-2 rounded-lg border p-4 text-sm",
        highlighted && "border-primary ring-1 ring-primary",
      )}
    >
      <div className="flex items-center justify-between">
        <span className="text-lg font-semibold tabular-nums">
          {formatYuan(application.amountFen)}
        </span>
        <InvoiceStatusBadge status={application.status} />
      </div>
      <p>
        {application.title.name} ·{" "}
        {t(application.title.invoiceType === "special" ? "titles.special" : "titles.general")}
      </p>
      <p className="text-xs text-muted-foreground">{times.filter(Boolean).join(" · ")}</p>
      {application.fileAvailable && (
        <InvoiceDownloadButton
          applicationId={application.id}
          fileName={application.fileName ?? ""}
          fileUrl={application.fileUrl ?? ""}
        />
      )}
      {application.status !== "issued" && (
        <p className="text-xs text-muted-foreground">
          {application.status === "failed"
            ? application.failureReason
              ? t("folder.failedReason", { reason: application.failureReason })
              : t("folder.failed")
            : t("folder.inProgress")}
        </p>
      )}
      <div className="space-y-1 border-t pt-2 text-xs text-muted-foreground">
        <p>{t("folder.orders", { count: orders.length })}</p>
        {shown.map((order) => (
          <p key={order.orderId} className="flex flex-wrap items-center gap-x-1 tabular-nums">
            {[
              order.amountFen !== undefined && formatYuan(order.amountFen),
              order.createdAt && formatShortDateTime(order.createdAt),
            ]
              .filter(Boolean)
              .join(" · ")}
            <OrderRefButton
              orderId={order.orderId}
              separator={order.amountFen !== undefined || order.createdAt ? "·" : undefined}
            />
          </p>
        ))}
        {orders.length > SHOWN_ORDERS && (
          <Button variant="link" size="small" onClick={() => setExpanded(!expanded)}>
            {expanded
              ? t("folder.less")
              : t("folder.more", { count: orders.length - SHOWN_ORDERS })}
          </Button>
        )}
      </div>
    </div>
  );
}

/**
 * The service names the file; where it goes is the user's choice alone, so any folders in that
 * name are left out of what the save dialog offers.
 */
function offeredName(fileName: string): string {
  const name = fileName.trim().split(/[\\/]/).pop()!.trim();
  return name === "." || name === ".." ? "" : name;
}

/** Saves the issued PDF where the user chooses, through the back end. */
export function InvoiceDownloadButton({
  applicationId,
  fileName,
  fileUrl,
}: {
  applicationId: string;
  fileName: string;
  fileUrl: string;
}) {
  const { t } = useI18n();
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  async function download() {
    setError(null);
    if (!fileUrl) {
      setError(t("download.unavailable"));
      return;
    }
    const destination = await dialogs
      .chooseSavePath({
        title: t("download.saveTitle"),
        defaultPath: offeredName(fileName) || `发票-${applicationId.slice(0, 8)}.pdf`,
        filters: [{ name: "PDF", extensions: ["pdf"] }],
      })
      .catch(() => null);
    if (!destination) return;
    setBusy(true);
    try {
      await invoke("download_invoice_pdf", { url: fileUrl, destination });
    } catch (failure) {
      setError(typeof failure === "string" ? failure : errorMessage(failure));
    } finally {
      setBusy(false);
    }
  }
  return (
    <div className="space-y-1">
      <Button
        size="small"
        variant="outline"
        icon={Download}
        busy={busy}
        onClick={() => void download()}
      >
        {busy ? t("download.busy") : t("download.button")}
      </Button>
      {error && (
        <p role="alert" className="text-xs text-destructive">
          {error}
        </p>
      )}
    </div>
  );
}
