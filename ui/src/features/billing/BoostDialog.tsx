import { useQuery } from "@tanstack/react-query";
import { ArrowRight, ExternalLink, Minus, Plus } from "lucide-react";
import { useState } from "react";
import { Button, IconButton, ModalDialog, Spinner } from "@/controls";
import { CreditAmount, formatYuan, planDisplayName, toCredits } from "@/frame/credits";
import { formatDate } from "@/frame/dates";
import { openExternalUrl } from "@/frame/externalUrl";
import { reportUnexpected } from "@/frame/service";
import { billingApi, billingKeys } from "./api";
import { PurchaseRefusal, useOrderFlow } from "./orderFlow";
import type { BoostPreview } from "./records";
import { useI18n } from "./texts";

export const BOOST_MAX_PACKS = 50;
const BOOST_POLL_MS = 2_000;

/** The caps after `packs` packs, from the caps before and after one. */
export function boostedCaps(preview: BoostPreview, packs: number) {
  return {
    cap5h: preview.currentCap5h + (preview.afterCap5h - preview.currentCap5h) * packs,
    cap1w: preview.currentCap1w + (preview.afterCap1w - preview.currentCap1w) * packs,
  };
}

/** Raises the current plan's caps until it ends. The buy button makes the order at once. */
export function BoostDialog({ onClose, onPaid }: { onClose(): void; onPaid(): void }) {
  const { t } = useI18n();
  const [packs, setPacks] = useState(1);
  const flow = useOrderFlow(billingApi.buyBoost, {
    everyMs: BOOST_POLL_MS,
    always: true,
    onPaid: (outcome) => {
      if (outcome === "paid") onPaid();
    },
  });
  const preview = useQuery({
    queryKey: billingKeys.boostPreview,
    queryFn: billingApi.boostPreview,
    enabled: !flow.placed,
    // Each opening asks afresh: a pack's price follows the days left, so an answer kept from an
    // earlier opening is never offered as today's.
    gcTime: 0,
    staleTime: 0,
    retry: false,
  });
  const data = preview.data;
  const total = data ? data.perPackFen * packs : 0;

  let body;
  if (flow.placed && flow.outcome === "exception") {
    body = (
      <div className="space-y-1 text-center">
        <p className="font-semibold">{t("pay.exceptionTitle")}</p>
        <p className="select-text break-all text-sm text-muted-foreground">
          {t("pay.exceptionDesc", { orderId: flow.placed.orderId })}
        </p>
      </div>
    );
  } else if (flow.placed && flow.outcome === "paid") {
    body = (
      <div className="space-y-1 text-center">
        <p className="font-semibold text-success">{t("boost.paid")}</p>
        <p className="text-sm text-muted-foreground">{t("boost.paidDesc")}</p>
      </div>
    );
  } else if (flow.placed) {
    const { payUrl } = flow.placed;
    body = (
      <div className="flex flex-col items-center gap-3 py-4">
        <p className="font-semibold">{t("pay.waitingTitle")}</p>
        <Button variant="outline" icon={ExternalLink} onClick={() => void openExternalUrl(payUrl)}>
          {t("pay.waitingTitle")}
        </Button>
        <p className="flex items-center gap-2 text-xs text-muted-foreground" role="status">
          <Spinner />
          {t("pay.waiting")}
        </p>
      </div>
    );
  } else {
    const after = data && boostedCaps(data, packs);
    const advice =
      data?.upgradeOption &&
      (data.boostPacksOwned ?? 0) + packs >= data.upgradeOption.thresholdPacks
        ? data.upgradeOption
        : null;
    body = (
      <div className="space-y-4">
        <div className="flex items-center justify-between">
          <span className="text-sm font-medium">{t("boost.count")}</span>
          <span className="flex items-center gap-3">
            <IconButton
              icon={Minus}
              label={t("boost.fewer")}
              variant="outline"
              disabled={packs <= 1}
              onClick={() => setPacks(packs - 1)}
            />
            <span className="w-8 text-center text-lg font-semibold tabular-nums">{packs}</span>
            <IconButton
              icon={Plus}
              label={t("boost.more")}
              variant="outline"
              disabled={packs >= BOOST_MAX_PACKS}
              onClick={() => setPacks(packs + 1)}
            />
          </span>
        </div>
        {data && (
          <p className="text-xs text-muted-foreground">
            {t("boost.perPack", {
              amount: formatYuan(data.perPackFen),
              days: data.remainingDays,
            })}
          </p>
        )}
        {preview.isError && (
          <p role="alert" className="text-xs text-destructive">
            {reportUnexpected(preview.error, { path: "billing.boostPreview" })}
          </p>
        )}
        {preview.isPending && <Spinner />}
        {data && after && (
          <div className="grid grid-cols-[auto_1fr_auto_auto_auto] items-center gap-x-2 gap-y-2 rounded-lg border p-3 text-sm">
            <p className="col-span-full text-xs font-medium">{t("boost.after")}</p>
            {(
              [
                ["plans.cap5h", data.currentCap5h, after.cap5h],
                ["plans.cap1w", data.currentCap1w, after.cap1w],
              ] as const
            ).map(([label, before, raised]) => (
              // The cells of both windows share the grid, so that their figures stand in columns.
              <div key={label} className="contents">
                <span className="whitespace-nowrap text-muted-foreground">{t(label)}</span>
                <span className="text-right tabular-nums text-muted-foreground">
                  {toCredits(before).amount}
                </span>
                <ArrowRight className="size-3.5 text-muted-foreground" aria-hidden />
                <span className="text-right">
                  <CreditAmount fen={raised} size="sm" />
                </span>
                <span className="text-right text-xs text-success">
                  +<CreditAmount fen={raised - before} size="sm" showUnit={false} hint={false} />
                </span>
              </div>
            ))}
          </div>
        )}
        {advice && (
          <div className="rounded-lg border border-primary/40 bg-primary/5 p-3 text-xs">
            <p className="font-medium">{t("boost.adviceTitle", { plan: advice.planName })}</p>
            <p className="text-muted-foreground">
              {t("boost.advice", {
                upgradePrice: formatYuan(advice.upgradeFen),
                packsPrice: formatYuan(total),
                cap: toCredits(advice.afterCap1w).amount,
              })}
            </p>
          </div>
        )}
        {data && (
          <p className="text-2xs text-muted-foreground">
            {t("boost.note", { date: formatDate(data.expiresAt) })}
          </p>
        )}
        {flow.request.error && (
          <p role="alert" className="text-xs text-destructive">
            {flow.request.error instanceof PurchaseRefusal
              ? flow.request.error.message
              : reportUnexpected(flow.request.error, { path: "billing.boost" })}
          </p>
        )}
      </div>
    );
  }

  const actions = !flow.placed && (
    <Button
      busy={flow.request.isPending}
      disabled={!data}
      onClick={() => flow.request.mutate(packs)}
    >
      {data ? t("boost.pay", { price: formatYuan(total) }) : t("boost.title")}
    </Button>
  );
  return (
    <ModalDialog
      ariaLabel={t("boost.title")}
      title={t("boost.title")}
      description={
        <>
          {t("boost.desc")}
          {data && (
            <span className="block">
              {t("boost.current", {
                plan: planDisplayName(data.planName),
                date: formatDate(data.expiresAt),
                days: data.remainingDays,
              })}
            </span>
          )}
        </>
      }
      dismissDisabled={flow.request.isPending}
      width="medium"
      onClose={onClose}
      actions={actions || undefined}
    >
      {body}
    </ModalDialog>
  );
}
