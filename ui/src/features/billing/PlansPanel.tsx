import { useQuery } from "@tanstack/react-query";
import { Check, Gift } from "lucide-react";
import { type ReactNode, useState } from "react";
import { Badge, Button, cn, ModalDialog, Skeleton, Spinner } from "@/controls";
import { CreditAmount, formatYuan, planDisplayName, toCredits } from "@/frame/credits";
import { formatDate } from "@/frame/dates";
import { errorText, isRelayOffline, type Subscription, useAccountOverview } from "@/frame/service";
import { useSelectedWorkspaceId } from "@/frame/session/workspace";
import { billingApi, billingKeys } from "./api";
import type { OrderOutcome } from "./orderFlow";
import {
  OrderExceptionPanel,
  orderErrorText,
  RechargeAgreement,
  SuccessPanel,
  WaitingPanel,
} from "./PaymentParts";
import {
  type GroupMode,
  monthlyPlan,
  planDiscount,
  recommendedPlanId,
  type TierGroup,
  upgradeTargetPlan,
} from "./plans";
import type { PlacedOrder, Plan, UpgradePreview } from "./records";
import { useI18n } from "./texts";

const PREVIEW_FRESH_MS = 30_000;

/** The subscription's plan as a plan record, when the user is subscribed. */
export function currentPlanOf(subscription: Subscription | null | undefined): Plan | null {
  if (!subscription?.active || !subscription.plan) return null;
  const plan = subscription.plan as Partial<Plan> & { name: string };
  return { id: "", periodDays: 30, priceFen: 0, cap5h: 0, cap1w: 0, ...plan };
}

export function PlanCaps({
  plan,
  layout = "stack",
  hint = true,
}: {
  plan: Plan;
  layout?: "stack" | "inline";
  hint?: boolean;
}) {
  const { t } = useI18n();
  return (
    <dl className={cn("gap-x-6 gap-y-1 text-xs", layout === "inline" ? "flex flex-wrap" : "grid")}>
      {(
        [
          ["plans.cap5h", plan.cap5h],
          ["plans.cap1w", plan.cap1w],
        ] as const
      ).map(([label, fen]) => (
        <div key={label} className="flex items-center justify-between gap-3">
          <dt className="text-muted-foreground">{t(label)}</dt>
          <dd className="font-medium">
            <CreditAmount fen={fen} size="sm" align="end" hint={hint} />
          </dd>
        </div>
      ))}
    </dl>
  );
}

export function CurrentPlanStrip({ onBoost }: { onBoost(): void }) {
  const { t } = useI18n();
  const overview = useAccountOverview();
  const subscription = overview.data?.subscription;
  const plan = currentPlanOf(subscription);
  const balance = overview.data?.account?.balance.amountFen;
  // Without any answer the plan is unknown: the strip says why, rather than show no plan.
  const unknown = overview.isError && !overview.data;
  return (
    <div className="surface flex flex-wrap items-center gap-x-8 gap-y-2 px-5 py-3 text-sm">
      <span className="flex items-center gap-2">
        <span className="text-muted-foreground">{t("plans.current")}</span>
        {overview.isPending ? (
          <Skeleton className="h-5 w-24" />
        ) : unknown ? (
          "—"
        ) : plan ? (
          <>
            <span className="font-semibold">{planDisplayName(plan.name)}</span>
            {subscription?.expiresAt && (
              <span className="text-xs text-muted-foreground">
                {t("plans.expires", { date: formatDate(subscription.expiresAt) })}
              </span>
            )}
          </>
        ) : (
          <span>{t("plans.none")}</span>
        )}
      </span>
      <span className="flex items-center gap-2">
        <span className="text-muted-foreground">{t("plans.balance")}</span>
        {overview.isPending ? (
          <Skeleton className="h-5 w-20" />
        ) : balance == null ? (
          "—"
        ) : (
          <span className="font-semibold">
            <CreditAmount fen={balance} size="sm" />
          </span>
        )}
      </span>
      {plan && !subscription?.isTrial && (
        <Button variant="link" size="small" onClick={onBoost}>
          {t("plans.boostLink")}
        </Button>
      )}
      {overview.error && (unknown || !isRelayOffline(overview.error)) && (
        <p className="w-full text-xs text-destructive">{errorText(overview.error)}</p>
      )}
    </div>
  );
}

export function useUpgradePreview(planId: string | undefined) {
  return useQuery({
    queryKey: [...billingKeys.upgradePreview, useSelectedWorkspaceId(), planId],
    queryFn: () => billingApi.upgradePreview(planId!),
    enabled: !!planId,
    staleTime: PREVIEW_FRESH_MS,
  });
}

interface PlanGroupPanelProps {
  group: TierGroup;
  mode: GroupMode;
  current: Plan | null;
  currentExpiry: string | null | undefined;
  buyingId: string | null;
  upgradeBusy: boolean;
  onBuy(planId: string): void;
  onUpgrade(plan: Plan): void;
  onBoost(): void;
}

export function PlanGroupPanel(props: PlanGroupPanelProps) {
  const { group, mode, current, currentExpiry, buyingId, onBuy, onBoost } = props;
  const { t } = useI18n();
  const tier = planDisplayName(group.label);
  if (mode === "upgrade" && current) return <UpgradeOffer {...props} current={current} />;
  const monthly = monthlyPlan(group.plans);
  const recommended = mode === "downgrade" ? null : recommendedPlanId(group);
  const boost = (
    <Button variant="link" size="small" className="h-auto" onClick={onBoost}>
      {t("plans.boostInline")}
    </Button>
  );
  return (
    <div className="space-y-4">
      {mode === "downgrade" && current && (
        <Banner>
          {t("plans.downgradeBanner", { tier, current: planDisplayName(current.name) })}
        </Banner>
      )}
      {mode === "current" && (
        <Banner>
          {withLink(
            currentExpiry
              ? t("plans.currentBanner", { tier, date: formatDate(currentExpiry), boost: "\u0000" })
              : t("plans.currentBannerNoDate", { tier, boost: "\u0000" }),
            boost,
          )}
        </Banner>
      )}
      <GroupIntro group={group} />
      <div className="grid gap-3 sm:grid-cols-2">
        {group.plans.map((plan) => (
          <PlanCard
            key={plan.id}
            plan={plan}
            monthly={monthly}
            recommended={plan.id === recommended}
            disabled={mode === "current" || mode === "downgrade"}
            disabledKind={mode === "downgrade" ? "downgrade" : "current"}
            busy={buyingId === plan.id}
            onBuy={() => onBuy(plan.id)}
          />
        ))}
      </div>
    </div>
  );
}

/** Puts `link` where the text holds the marker. */
function withLink(text: string, link: ReactNode): ReactNode {
  const [before, after] = text.split("\u0000");
  return (
    <>
      {before}
      {after !== undefined && link}
      {after}
    </>
  );
}

function Banner({ children }: { children: ReactNode }) {
  return <div className="rounded-lg border bg-muted/50 px-4 py-3 text-sm">{children}</div>;
}

function GroupIntro({ group }: { group: TierGroup }) {
  if (!group.scenario && group.features.length === 0) return null;
  return (
    <div className="space-y-2 text-sm">
      {group.scenario && <p className="text-muted-foreground">{group.scenario}</p>}
      {group.features.length > 0 && (
        <ul className="grid gap-1 sm:grid-cols-2">
          {group.features.map((feature) => (
            <li key={feature} className="flex gap-2 text-xs">
              <Check className="mt-0.5 size-3.5 shrink-0 text-success" aria-hidden />
              {feature}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function periodLabel(days: number, t: ReturnType<typeof useI18n>["t"]) {
  if (days === 30) return t("plans.month");
  if (days === 365) return t("plans.year");
  return t("plans.days", { days });
}

export function PlanCard({
  plan,
  monthly,
  recommended,
  disabled,
  disabledKind,
  busy,
  onBuy,
}: {
  plan: Plan;
  monthly: Plan | null;
  recommended: boolean;
  disabled: boolean;
  disabledKind: "current" | "downgrade";
  busy: boolean;
  onBuy(): void;
}) {
  const { t } = useI18n();
  const discount = planDiscount(plan, monthly);
  const k = monthly ? Math.round(plan.periodDays / monthly.periodDays) : 1;
  const highlighted = recommended && !disabled;
  return (
    <div
      className={cn(
        "flex flex-col gap-3 rounded-lg border p-4",
        highlighted && "border-primary ring-1 ring-primary",
      )}
    >
      <div className="flex items-center justify-between gap-2">
        <span className="font-medium">{periodLabel(plan.periodDays, t)}</span>
        <span className="flex gap-1">
          {highlighted && <Badge tone="primary">{t("plans.best")}</Badge>}
          {discount &&
            (discount.freeMonths >= 1 ? (
              <Badge tone="success">
                <Gift />
                {t("plans.freeMonths", { n: discount.freeMonths })}
              </Badge>
            ) : (
              <Badge tone="success">{t("plans.zhe", { zhe: discount.zhe })}</Badge>
            ))}
        </span>
      </div>
      <p>
        <span className="text-2xl font-semibold tabular-nums">{formatYuan(plan.priceFen)}</span>{" "}
        <span className="text-xs text-muted-foreground">
          {t("plans.perPeriod", { days: plan.periodDays })}
        </span>
      </p>
      <p className="h-4 text-xs text-muted-foreground">
        {k > 1 && t("plans.perMonth", { price: formatYuan(Math.round(plan.priceFen / k)) })}
      </p>
      <PlanCaps plan={plan} />
      {disabled ? (
        <div className="space-y-1 text-center">
          <Button variant="outline" disabled className="w-full">
            {t(disabledKind === "current" ? "plans.currentButton" : "plans.downgradeButton")}
          </Button>
          <p className="text-2xs text-muted-foreground">
            {t(disabledKind === "current" ? "plans.currentHint" : "plans.downgradeHint")}
          </p>
        </div>
      ) : (
        <Button variant={recommended ? "default" : "outline"} busy={busy} onClick={onBuy}>
          {t("plans.pay", { price: formatYuan(plan.priceFen) })}
        </Button>
      )}
    </div>
  );
}

function UpgradeOffer({
  group,
  current,
  upgradeBusy,
  onUpgrade,
}: PlanGroupPanelProps & { current: Plan }) {
  const { t } = useI18n();
  const target = upgradeTargetPlan(group, current);
  const preview = useUpgradePreview(target?.id);
  const tier = planDisplayName(group.label);
  if (!target) return null;
  const quote = preview.data?.upgradable ? preview.data.quote : undefined;
  const refused = preview.data && !preview.data.upgradable;
  return (
    <div className="space-y-4">
      <GroupIntro group={group} />
      <div className="space-y-3 rounded-lg border border-primary/50 bg-primary/5 p-4">
        <p className="font-semibold">{t("plans.upgradeTo", { tier })}</p>
        <p className="text-sm text-muted-foreground">
          {t("plans.upgradeText", { current: planDisplayName(current.name), tier })}
        </p>
        <div className="max-w-xs">
          <PlanCaps plan={target} />
        </div>
        {quote && (
          <div className="rounded-md border bg-card p-3 text-sm">
            <p className="flex justify-between">
              <span>{t("plans.diff")}</span>
              <span className="font-semibold">{formatYuan(quote.diffFen)}</span>
            </p>
            <p className="text-xs text-muted-foreground">
              {t("plans.sameExpiry", { date: formatDate(quote.expiresAt) })} ·{" "}
              {t("plans.remaining", { days: quote.remainingDays })}
            </p>
          </div>
        )}
        <Button
          disabled={upgradeBusy || preview.isPending || !!refused}
          onClick={() => onUpgrade(target)}
        >
          {quote
            ? t("plans.upgradeButton", { price: formatYuan(quote.diffFen) })
            : refused
              ? t("plans.notUpgradable")
              : t("plans.upgradeButtonPlain")}
        </Button>
      </div>
    </div>
  );
}

export function UpgradeDialog({
  target,
  preview,
  loading,
  loadError,
  confirming,
  confirmError,
  onConfirm,
  onClose,
}: {
  target: Plan;
  preview: UpgradePreview | undefined;
  loading: boolean;
  loadError: unknown;
  confirming: boolean;
  confirmError: unknown;
  onConfirm(): void;
  onClose(): void;
}) {
  const { t } = useI18n();
  const [agreed, setAgreed] = useState(false);
  const name = planDisplayName(target.name);
  const offline = (error: unknown) => orderErrorText(error, t("billing.offlinePlans"));
  if (loading) {
    return (
      <ModalDialog ariaLabel={t("upgrade.title", { name })} onClose={onClose}>
        <p className="flex items-center gap-2 text-sm" role="status">
          <Spinner />
          {t("upgrade.calculating")}
        </p>
      </ModalDialog>
    );
  }
  const quote = preview?.upgradable ? preview.quote : undefined;
  if (!quote) {
    const reason = preview?.reason ?? "";
    return (
      <ModalDialog
        ariaLabel={t("upgrade.title", { name })}
        title={t("upgrade.unavailable")}
        onClose={onClose}
        actions={<Button onClick={onClose}>{t("upgrade.gotIt")}</Button>}
      >
        <p className="text-sm">
          {loadError
            ? offline(loadError)
            : (t as unknown as (key: string) => string)(`sub.upgrade.reason.${reason}`)}
        </p>
      </ModalDialog>
    );
  }
  const rows: [string, string, boolean?][] = [
    [t("upgrade.targetValue"), formatYuan(quote.diffFen + quote.refundFen)],
    [t("upgrade.refund"), `−${formatYuan(quote.refundFen)}`],
    [t("plans.diff"), formatYuan(quote.diffFen), true],
  ];
  return (
    <ModalDialog
      ariaLabel={t("upgrade.title", { name })}
      title={t("upgrade.title", { name: planDisplayName(quote.toPlanName) })}
      onClose={onClose}
      dismissDisabled={confirming}
      width="medium"
      actions={
        <>
          <Button variant="outline" disabled={confirming} onClick={onClose}>
            {t("common.cancel")}
          </Button>
          <Button busy={confirming} disabled={!agreed} onClick={onConfirm}>
            {t("upgrade.confirm", { price: formatYuan(quote.diffFen) })}
          </Button>
        </>
      }
    >
      <div className="space-y-4 text-sm">
        <div className="space-y-2 rounded-lg border bg-muted/40 p-3">
          <p className="font-medium">
            {planDisplayName(quote.fromPlanName)} → {planDisplayName(quote.toPlanName)}
          </p>
          <PlanCaps plan={target} layout="inline" />
          {quote.boostPacks > 0 && (
            <p className="text-xs text-muted-foreground">
              {t("upgrade.boostKept", {
                packs: quote.boostPacks,
                cap5h: toCredits(target.cap5h + quote.boostCap5h).amount,
                cap1w: toCredits(target.cap1w + quote.boostCap1w).amount,
              })}
            </p>
          )}
        </div>
        <dl className="space-y-1">
          {rows.map(([label, value, large]) => (
            <div key={label} className="flex items-baseline justify-between">
              <dt className="text-muted-foreground">{label}</dt>
              <dd className={cn("tabular-nums", large && "text-2xl font-semibold")}>{value}</dd>
            </div>
          ))}
        </dl>
        <p className="text-xs text-muted-foreground">
          {t("plans.sameExpiry", { date: formatDate(quote.expiresAt) })} ·{" "}
          {t("plans.remaining", { days: quote.remainingDays })}
        </p>
        <p className="text-2xs text-muted-foreground">{t("upgrade.note")}</p>
        <RechargeAgreement agreed={agreed} onToggle={setAgreed} disabled={confirming} />
        {confirmError != null && (
          <p role="alert" className="text-xs text-destructive">
            {offline(confirmError)}
          </p>
        )}
        {!agreed && <p className="text-xs text-muted-foreground">{t("pay.agreeFirst")}</p>}
      </div>
    </ModalDialog>
  );
}

/** A subscribe or upgrade order, from the wait for its payment to its result. */
export function OrderResultPanel({
  order,
  outcome,
  kind,
  previousPlanName,
  onReset,
}: {
  order: PlacedOrder;
  outcome: OrderOutcome;
  kind: "subscribe" | "upgrade";
  previousPlanName: string | null;
  onReset(): void;
}) {
  const { t } = useI18n();
  const subscription = useAccountOverview((overview) => overview.subscription).data;
  if (outcome === "exception")
    return <OrderExceptionPanel orderId={order.orderId} onReset={onReset} />;
  if (outcome === "waiting") {
    return (
      <WaitingPanel
        description={t("result.waitingDesc", { amount: formatYuan(order.amountFen) })}
        payUrl={order.payUrl}
        onCancel={onReset}
      />
    );
  }
  const planName = subscription?.plan ? planDisplayName(subscription.plan.name) : "—";
  const upgrade = kind === "upgrade";
  return (
    <SuccessPanel
      title={t(upgrade ? "result.upgraded" : "result.subscribed")}
      description={
        upgrade
          ? t("result.upgradedDesc", { from: planDisplayName(previousPlanName), to: planName })
          : t("result.subscribedDesc")
      }
      rows={[
        [t("result.plan"), planName],
        [t("result.expires"), subscription?.expiresAt ? formatDate(subscription.expiresAt) : "—"],
        ...(upgrade ? [[t("result.upgradeNote"), t("result.sameExpiry")] as [string, string]] : []),
        [t("pay.thisPayment"), formatYuan(order.amountFen)],
      ]}
      onDone={onReset}
    />
  );
}
