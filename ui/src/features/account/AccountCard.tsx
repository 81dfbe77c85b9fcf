import { useMutation, useQueryClient } from "@tanstack/react-query";
import { CalendarClock, Check, Gauge, RotateCw, Timer } from "lucide-react";
import { lazy, Suspense, useState } from "react";
import { Badge, Button, Card, cn, Meter, Notice, Skeleton, Switch } from "@/controls";
import { CreditAmount, planDisplayName } from "@/frame/credits";
import { formatDate, formatShortDateTime } from "@/frame/dates";
import { lastingAtLeast } from "@/frame/delay";
import { useViewLink } from "@/frame/navigation";
import {
  type AccountOverview,
  errorText,
  isRelayOffline,
  serviceApi,
  serviceKeys,
  type Subscription,
  useAccountOverview,
  useAccountOverviewKey,
  useUsageSummary,
  useWorkspaceSelection,
} from "@/frame/service";
import { QuotaWindowMeter } from "./QuotaWindowMeter";
import { type AccountFigures, accountFigures } from "./runway";
import { useI18n } from "./texts";

const REFRESH_AT_LEAST_MS = 600;

const BoostDialog = lazy(() =>
  import("@/features/billing/BoostDialog").then(({ BoostDialog }) => ({ default: BoostDialog })),
);

/** Raises the plan's caps; a paid order brings the overview's new figures. */
function BoostButton({ urgent }: { urgent: boolean }) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button
        className="w-full"
        size="small"
        variant={urgent ? "default" : "outline"}
        onClick={() => setOpen(true)}
      >
        {t(urgent ? "sub.boost.actionUrgent" : "sub.boost.action")}
      </Button>
      {open && (
        <Suspense fallback={null}>
          <BoostDialog
            onClose={() => setOpen(false)}
            onPaid={() =>
              void queryClient.invalidateQueries({ queryKey: serviceKeys.accountOverview })
            }
          />
        </Suspense>
      )}
    </>
  );
}

/** The plan, its windows and the wallet of the selected workspace. */
export function AccountCard() {
  const { t } = useI18n();
  const { isPersonal, teamUnknown, teamsError, refetchTeams } = useWorkspaceSelection();
  const overview = useAccountOverview();
  const week = useUsageSummary("7d");
  const subscription = overview.data?.subscription;
  // Without any answer the plan is unknown: the card says why, rather than show no plan. So it is
  // for a team chosen before while the list of teams, which says what it holds, is not in.
  const failure = overview.isError && !overview.data ? overview.error : teamUnknown && teamsError;
  const unknown = !!failure;
  const waiting = overview.isPending || (teamUnknown && !teamsError);
  const figures = accountFigures({
    team: !isPersonal,
    balanceFen: overview.data?.account?.balance.amountFen,
    subscription,
    subscriptionLoaded: overview.isSuccess,
    week: week.data,
  });

  const columns = { figures, subscription, isPersonal };

  const status = waiting ? (
    <Skeleton className="h-5 w-16" />
  ) : unknown ? null : !isPersonal ? (
    <Badge tone="info">{t("account.status.team")}</Badge>
  ) : figures.hasPlan ? (
    <Badge tone="success">
      <Check className="size-3" />
      {t("account.status.active")}
    </Badge>
  ) : (
    <Badge>{t("sub.none.title")}</Badge>
  );

  return (
    <Card title={t("account.overview")} actions={status}>
      {(!isPersonal && overview.isPending) || (teamUnknown && !teamsError) ? (
        <Skeleton className="h-32" />
      ) : unknown ? (
        <Notice>{errorText(failure)}</Notice>
      ) : figures.teamWithoutSeat ? (
        <div className="rounded-lg bg-muted/60 px-4 py-5 text-center">
          <p className="font-medium">{t("account.teamSeatMissingTitle")}</p>
          <p className="text-xs text-muted-foreground">{t("account.teamSeatMissingDesc")}</p>
        </div>
      ) : (
        <div className="grid gap-4 md:grid-cols-2">
          <PlanColumn {...columns} />
          <WalletColumn {...columns} loading={overview.isPending} />
        </div>
      )}
      {overview.error && !unknown && !isRelayOffline(overview.error) && (
        <p className="text-xs text-destructive">{errorText(overview.error)}</p>
      )}
      {!figures.teamWithoutSeat && (
        <RefreshFooter
          refetch={() =>
            Promise.all([
              overview.refetch(),
              week.refetch(),
              ...(teamUnknown ? [refetchTeams()] : []),
            ])
          }
        />
      )}
    </Card>
  );
}

interface ColumnProps {
  figures: AccountFigures;
  subscription: Subscription | null | undefined;
  isPersonal: boolean;
}

function PlanColumn({ figures, subscription, isPersonal }: ColumnProps) {
  const { t } = useI18n();
  const getPlan = useViewLink("billing", "plans");
  const boostable = getPlan !== undefined;
  const name = planDisplayName(subscription?.plan?.name);
  return (
    <div className="space-y-3 rounded-lg border p-4">
      <div className="flex items-center justify-between gap-2">
        <span className="shrink-0 text-xs text-muted-foreground">
          {t(isPersonal ? "billing.planLabel" : "billing.teamPlanLabel")}
        </span>
        {figures.hasPlan ? (
          <span className="flex min-w-0 items-center gap-2">
            {/* A long name wraps beside the label rather than squeezing it. */}
            <span className="min-w-0 text-right font-semibold break-words">{name}</span>
            {(subscription?.boostPacks ?? 0) > 0 && (
              <Badge tone="primary" className="shrink-0">
                {t("sub.boost.badge", { n: subscription?.boostPacks ?? 0 })}
              </Badge>
            )}
          </span>
        ) : (
          <Badge tone={isPersonal ? "primary" : "neutral"}>
            {t(isPersonal ? "account.plan.cheaper" : "sub.none.title")}
          </Badge>
        )}
      </div>
      {figures.hasPlan ? (
        <>
          {subscription?.expiresAt && (
            <p className="flex items-center gap-1.5 text-xs text-muted-foreground">
              <CalendarClock className="size-3.5" />
              {t("sub.expiresAt", {
                date: formatDate(subscription.expiresAt),
              })}
            </p>
          )}
          {subscription?.window5h && (
            <QuotaWindowMeter
              icon={Timer}
              label={t("sub.window5h")}
              window={subscription.window5h}
              capHint
            />
          )}
          {subscription?.window1w && (
            <QuotaWindowMeter
              icon={Gauge}
              label={t("sub.window1w")}
              window={subscription.window1w}
              capHint
            />
          )}
          {isPersonal && !subscription?.isTrial && boostable && (
            <BoostButton
              urgent={[subscription?.window5h, subscription?.window1w].some(
                (window) => window && window.cap > 0 && window.used >= window.cap,
              )}
            />
          )}
        </>
      ) : isPersonal ? (
        <>
          <p className="text-xs text-muted-foreground">{t("account.plan.pitch")}</p>
          {(["sub.window5h", "sub.window1w"] as const).map((key) => (
            <div key={key} className="space-y-1.5">
              <div className="flex justify-between text-xs">
                <span className="font-medium">{t(key)}</span>
                <span className="text-muted-foreground">
                  {t("account.plan.availableAfterSubscribe")}
                </span>
              </div>
              <Meter aria-label={t(key)} />
            </div>
          ))}
          {getPlan && (
            <Button className="w-full" size="small" onClick={getPlan}>
              {t("account.getPlan")}
            </Button>
          )}
        </>
      ) : (
        <p className="text-xs text-muted-foreground">{t("account.teamPlan.payg")}</p>
      )}
    </div>
  );
}

function WalletColumn({
  figures,
  subscription,
  isPersonal,
  loading,
}: ColumnProps & { loading: boolean }) {
  const { t } = useI18n();
  const { runway: line } = figures;
  const { canManageBilling } = useWorkspaceSelection();
  const billingLink = useViewLink("billing", "recharge");
  const topUp = canManageBilling ? billingLink : undefined;
  const startPayg = !figures.hasPlan && figures.balanceFen !== null && figures.balanceFen <= 0;
  const runway = "days" in line ? t(line.key, { days: line.days }) : t(line.key);
  return (
    <div className="space-y-3 rounded-lg border p-4">
      <span className="text-xs text-muted-foreground">
        {t(isPersonal ? "account.wallet" : "account.teamWallet")}
      </span>
      <div
        className={cn(
          "text-3xl font-semibold tracking-tight",
          figures.lowBalance && "text-warning",
        )}
      >
        {loading ? (
          <Skeleton className="h-9 w-32" />
        ) : figures.balanceFen === null ? (
          "—"
        ) : (
          <CreditAmount fen={figures.balanceFen} />
        )}
      </div>
      {figures.hasPlan ? (
        isPersonal ? (
          <>
            <OverflowRow allow={subscription?.allowOverflow === true} />
            {subscription?.allowOverflow && figures.lowBalance && (
              <Notice tone="warning">{t("account.overflowLow")}</Notice>
            )}
          </>
        ) : (
          figures.lowBalance && <Notice tone="warning">{runway}</Notice>
        )
      ) : (
        <p className="text-xs text-muted-foreground">
          {t(isPersonal ? "account.wallet.payg" : "account.teamWallet.payg")}
        </p>
      )}
      {topUp && (
        <Button variant="link" size="small" onClick={topUp}>
          {t(startPayg ? "account.startPayg" : "account.topUp")}
        </Button>
      )}
    </div>
  );
}

function OverflowRow({ allow }: { allow: boolean }) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const overviewKey = useAccountOverviewKey();
  // A change that failed or timed out may have arrived all the same: the state is read back.
  // One that the service took is shown at once, so that a read-back that fails cannot undo it.
  const change = useMutation({
    mutationFn: serviceApi.setOverflow,
    onSuccess: (_, next) => {
      const readAt = queryClient.getQueryState(overviewKey)?.dataUpdatedAt;
      queryClient.setQueryData<AccountOverview>(
        overviewKey,
        (old) =>
          old?.subscription
            ? { ...old, subscription: { ...old.subscription, allowOverflow: next } }
            : old,
        { updatedAt: readAt },
      );
    },
    onSettled: () => queryClient.invalidateQueries({ queryKey: serviceKeys.account }),
  });
  return (
    <div className="flex items-start gap-3 border-t pt-3">
      <div className="min-w-0 flex-1">
        <p className="text-xs font-medium">{t("account.overflow")}</p>
        <p className="text-2xs text-muted-foreground">{t("billing.overflowHint")}</p>
        {change.error && (
          <p className="mt-1 text-xs text-destructive" role="alert">
            {errorText(change.error)}
          </p>
        )}
      </div>
      <Switch
        aria-label={t("account.overflow")}
        checked={change.isPending ? change.variables : allow}
        disabled={change.isPending}
        onChange={(next) => change.mutate(next)}
      />
    </div>
  );
}

function RefreshFooter({ refetch }: { refetch(): Promise<unknown> }) {
  const { t } = useI18n();
  const { dataUpdatedAt, isFetching, isError } = useAccountOverview();
  const [busy, setBusy] = useState(false);
  const time = formatShortDateTime(dataUpdatedAt);

  async function refresh() {
    setBusy(true);
    await lastingAtLeast(REFRESH_AT_LEAST_MS, refetch()).catch(() => {});
    setBusy(false);
  }

  return (
    <div className="flex justify-end border-t pt-3">
      <Button variant="ghost" size="small" onClick={() => void refresh()} disabled={busy}>
        <RotateCw className={cn(busy || isFetching ? "animate-spin" : undefined)} />
        {dataUpdatedAt
          ? t("account.updatedAt", { time })
          : t(isError ? "common.retry" : "common.loading")}
      </Button>
    </div>
  );
}
