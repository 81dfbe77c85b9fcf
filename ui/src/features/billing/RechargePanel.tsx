import { useQueryClient } from "@tanstack/react-query";
import { ArrowRight, Check } from "lucide-react";
import { useState } from "react";
import { Button, Card, cn, Input, ModalDialog } from "@/controls";
import { product } from "@/frame/bridge";
import { CreditAmount, formatYuan } from "@/frame/credits";
import { outputTokensForFen, useTokenEstimates } from "@/frame/credits/estimate";
import { openExternalUrl } from "@/frame/externalUrl";
import { useAccountOverview } from "@/frame/service";
import { storedFlag } from "@/frame/storage";
import { amountFen, amountInput, compactCount, conversationCount, isValidAmount } from "./amounts";
import { billingApi, billingKeys } from "./api";
import { PurchaseRefusal, purchaseErrorText, useOrderFlow } from "./orderFlow";
import { OrderExceptionPanel, PayConfirmDialog, SuccessPanel, WaitingPanel } from "./PaymentParts";
import { translate, useI18n } from "./texts";

const introSeen = storedFlag("pelmora.rechargeIntro.v1");
const pricingUrl = () => new URL("/pricing", product.service.siteOrigin).href;

export type WorkspaceKind = "personal" | "team";

async function recharge(fen: number | null) {
  if (!isValidAmount(fen)) throw new PurchaseRefusal(translate("recharge.missingAmount"));
  return billingApi.recharge(fen);
}

/** The wallet's recharge: the form, then the wait for the payment, then its result. */
export function RechargePanel({
  workspaceKind,
  onPaid,
}: {
  workspaceKind: WorkspaceKind;
  /** What the payment changed, read again before the result shows it. */
  onPaid(): void | Promise<unknown>;
}) {
  const { t } = useI18n();
  const team = workspaceKind === "team";
  const queryClient = useQueryClient();
  const [text, setText] = useState("");
  const [confirming, setConfirming] = useState(false);
  const [intro, setIntro] = useState(() => !team && !introSeen.read());
  // A payment that arrived without being credited is shown as such, never as a success.
  const flow = useOrderFlow(recharge, {
    onPaid: () => {
      void queryClient.invalidateQueries({ queryKey: billingKeys.records });
      return onPaid();
    },
  });
  const balance = useAccountOverview((overview) => overview.account?.balance.amountFen);
  const fen = amountFen(text);
  const valid = isValidAmount(fen);

  if (flow.placed && flow.outcome === "exception") {
    return (
      <Card>
        <OrderExceptionPanel orderId={flow.placed.orderId} onReset={flow.reset} />
      </Card>
    );
  }
  if (flow.placed && flow.outcome === "paid") {
    return (
      <Card>
        <SuccessPanel
          title={t(team ? "recharge.teamSuccess" : "recharge.success")}
          description={t(team ? "recharge.teamRefreshed" : "recharge.refreshed")}
          rows={[
            [t("pay.thisPayment"), formatYuan(flow.placed.amountFen)],
            [
              t("recharge.credited"),
              <span key="credited">
                +<CreditAmount fen={flow.placed.amountFen} size="sm" />
              </span>,
            ],
            [
              t(team ? "recharge.teamBalance" : "recharge.balance"),
              balance.data == null ? "—" : <CreditAmount fen={balance.data} size="sm" />,
            ],
          ]}
          onDone={flow.reset}
        />
      </Card>
    );
  }
  if (flow.placed) {
    return (
      <Card>
        <WaitingPanel
          description={t("recharge.waitingDesc", { amount: formatYuan(flow.placed.amountFen) })}
          payUrl={flow.placed.payUrl}
          onCancel={flow.reset}
        />
      </Card>
    );
  }

  const closeConfirmation = () => {
    setConfirming(false);
    flow.request.reset();
  };
  const closeIntro = () => {
    introSeen.write(true);
    setIntro(false);
  };
  return (
    <Card
      title={t(team ? "recharge.teamTitle" : "recharge.title")}
      description={t(team ? "recharge.teamDesc" : "recharge.desc")}
    >
      <div className="grid gap-4 md:grid-cols-2">
        <div className="space-y-2">
          <label htmlFor="recharge-amount" className="text-sm font-medium">
            {t("recharge.amount")}
          </label>
          <div className="relative">
            <span className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-muted-foreground">
              ¥
            </span>
            <Input
              id="recharge-amount"
              size="form"
              className="pl-7 text-lg tabular-nums"
              inputMode="decimal"
              placeholder="0.00"
              autoFocus={!team}
              value={text}
              onChange={(event) => setText(amountInput(event.target.value))}
            />
          </div>
          <p
            className={cn("text-xs", text && !valid ? "text-destructive" : "text-muted-foreground")}
          >
            {text && !valid
              ? t("recharge.minimum")
              : t(team ? "recharge.teamHint" : "recharge.hint")}
          </p>
          <Button variant="link" size="small" onClick={() => void openExternalUrl(pricingUrl())}>
            {t("recharge.prices")}
          </Button>
        </div>
        <div className="space-y-2">
          {valid ? (
            <RechargeValueCard fen={fen} />
          ) : (
            <div className="flex h-full min-h-28 items-center justify-center rounded-lg border border-dashed p-4 text-center text-xs text-muted-foreground">
              {t(team ? "recharge.teamPlaceholder" : "recharge.placeholder")}
            </div>
          )}
          {flow.request.error && (
            <p role="alert" className="text-xs text-destructive">
              {purchaseErrorText(flow.request.error)}
            </p>
          )}
        </div>
      </div>
      <div className="mt-4 flex justify-end">
        <Button
          size="large"
          disabled={!valid || flow.request.isPending}
          onClick={() => {
            flow.request.reset();
            setConfirming(true);
          }}
        >
          {valid ? t("recharge.pay", { amount: formatYuan(fen) }) : t("recharge.enterAmount")}
        </Button>
      </div>
      {confirming && (
        <PayConfirmDialog
          itemLabel={t(team ? "recharge.teamItemLabel" : "recharge.itemLabel")}
          amountFen={fen ?? 0}
          busy={flow.request.isPending}
          error={flow.request.error}
          onConfirm={() => flow.request.mutate(fen, { onSuccess: () => setConfirming(false) })}
          onClose={closeConfirmation}
        />
      )}
      {intro && <RechargeIntroDialog onClose={closeIntro} />}
    </Card>
  );
}

/** What a valid amount brings: its credits and, with an estimate, roughly how much work. */
function RechargeValueCard({ fen }: { fen: number }) {
  const { t } = useI18n();
  const { selected } = useTokenEstimates();
  const output = selected ? outputTokensForFen(fen, selected) : 0;
  return (
    <div className="space-y-2 rounded-lg border bg-muted/40 p-4">
      <p className="text-xs text-muted-foreground">{t("recharge.credited")}</p>
      <p className="text-2xl font-semibold">
        <CreditAmount fen={fen} />
      </p>
      <p className="text-2xs text-muted-foreground">{t("recharge.valueLine")}</p>
      {selected && output > 0 && (
        <div className="space-y-0.5 border-t pt-2 text-xs">
          <p>{t("recharge.outputChars", { n: compactCount(output) })}</p>
          <p>{t("recharge.conversations", { n: compactCount(conversationCount(output)) })}</p>
          <p className="text-2xs text-muted-foreground">
            {t("recharge.estimateNote", { model: selected.model })}
          </p>
        </div>
      )}
    </div>
  );
}

function RechargeIntroDialog({ onClose }: { onClose(): void }) {
  const { t } = useI18n();
  const points = ["recharge.introPoint1", "recharge.introPoint2", "recharge.introPoint3"] as const;
  return (
    <ModalDialog
      title={t("recharge.introTitle")}
      description={t("recharge.introDesc")}
      onClose={onClose}
      actions={<Button onClick={onClose}>{t("recharge.introOk")}</Button>}
    >
      <div className="space-y-4">
        <div className="flex items-center gap-2">
          <IntroBox
            label={t("recharge.introStart")}
            value={t("recharge.introStartPrice")}
            note={t("recharge.introStartNote")}
          />
          <ArrowRight className="size-4 shrink-0 text-muted-foreground" aria-hidden />
          <IntroBox
            label={t("recharge.introLater")}
            value={t("recharge.introLaterValue")}
            note={t("recharge.introLaterNote")}
          />
        </div>
        <ul className="space-y-1.5 text-sm">
          {points.map((key) => (
            <li key={key} className="flex gap-2">
              <Check className="mt-0.5 size-4 shrink-0 text-success" aria-hidden />
              {t(key)}
            </li>
          ))}
        </ul>
      </div>
    </ModalDialog>
  );
}

function IntroBox({ label, value, note }: { label: string; value: string; note: string }) {
  return (
    <div className="flex-1 rounded-lg border p-3 text-center">
      <p className="text-2xs text-muted-foreground">{label}</p>
      <p className="text-lg font-semibold">{value}</p>
      <p className="text-2xs text-muted-foreground">{note}</p>
    </div>
  );
}
