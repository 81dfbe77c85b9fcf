import { useQueryClient } from "@tanstack/react-query";
import { Check, Minus, Plus } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { Badge, Button, Card, cn, IconButton, Segmented, Skeleton } from "@/controls";
import { useTeamBilling } from "@/features/teams/queries";
import { CreditAmount, formatYuan, planDisplayName } from "@/frame/credits";
import { formatDate } from "@/frame/dates";
import { errorText, isRelayOffline, useWorkspaceSelection } from "@/frame/service";
import { billingApi, billingKeys, type SeatOrder, type SeatPurchase } from "./api";
import { useOrderFlow } from "./orderFlow";
import {
  OrderExceptionPanel,
  orderErrorText,
  PayConfirmDialog,
  SuccessPanel,
  WaitingPanel,
} from "./PaymentParts";
import { PlanCaps } from "./PlansPanel";
import type { Plan } from "./records";
import {
  isActiveSeat,
  latestSeatExpiry,
  type OrderLine,
  orderLines,
  orderTotals,
  prorateSeatUnit,
  type SeatMode,
  seatPlans,
  seatRoleLine,
  TEAM_SEAT_BONUS_RATE,
  TEAM_SEAT_MAX_COUNT,
  TEAM_SEAT_MAX_MONTHS,
  TEAM_SEAT_MIN_FIRST_PURCHASE,
} from "./seats";
import { useI18n } from "./texts";

function useActiveSeats() {
  const { selectedTeam } = useWorkspaceSelection();
  const billing = useTeamBilling(selectedTeam?.id ?? null);
  const seats = billing.data?.seats ?? [];
  const active = seats.filter((seat) => isActiveSeat(seat));
  return { billing, active, expiry: latestSeatExpiry(active) };
}

export function TeamBillingSummary() {
  const { t } = useI18n();
  const { billing, active, expiry } = useActiveSeats();
  const assigned = active.filter((seat) => seat.assignedUserId).length;
  // Without any answer the seats are unknown: the card says why, rather than count none.
  const unknown = billing.isError && !billing.data;
  const figure = (label: string, value: React.ReactNode) => (
    <div className="rounded-lg border p-3">
      <p className="text-xs text-muted-foreground">{label}</p>
      <div className="mt-1 font-semibold">
        {billing.isPending ? <Skeleton className="h-5 w-16" /> : unknown ? "—" : value}
      </div>
    </div>
  );
  return (
    <Card title={t("team.summaryTitle")} description={t("team.summaryDesc")}>
      <div className="grid gap-3 sm:grid-cols-4">
        {figure(t("team.activeSeats"), active.length)}
        {figure(
          t("team.binding"),
          t("team.bindingValue", { assigned, unassigned: active.length - assigned }),
        )}
        {figure(t("team.expiry"), expiry ? formatDate(expiry) : t("team.noSeats"))}
        {figure(
          t("team.wallet"),
          billing.data ? <CreditAmount fen={billing.data.balance.amountFen} size="sm" /> : "—",
        )}
      </div>
      {billing.error && (unknown || !isRelayOffline(billing.error)) && (
        <p className="text-xs text-destructive">{errorText(billing.error)}</p>
      )}
    </Card>
  );
}

function Stepper({
  value,
  label,
  fewer,
  more,
  min,
  max,
  onChange,
  onTouch,
}: {
  value: string;
  label?: string;
  fewer: string;
  more: string;
  min: boolean;
  max: boolean;
  onChange(step: 1 | -1): void;
  onTouch?(): void;
}) {
  return (
    <span className="flex items-center gap-2">
      <IconButton
        icon={Minus}
        label={fewer}
        variant="outline"
        disabled={min}
        onClick={() => {
          onTouch?.();
          onChange(-1);
        }}
      />
      <button
        type="button"
        aria-label={label}
        className="min-w-12 text-center font-semibold tabular-nums"
        onClick={onTouch}
      >
        {value}
      </button>
      <IconButton
        icon={Plus}
        label={more}
        variant="outline"
        disabled={max}
        onClick={() => {
          onTouch?.();
          onChange(1);
        }}
      />
    </span>
  );
}

interface Pending {
  operation: SeatMode;
  lines: OrderLine[];
  months: number | null;
  target: string | null;
}

/** Buys the first seats, more seats up to the common expiry, or another term for all of them. */
export function TeamSeatsPanel({ plans }: { plans: Plan[] }) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const { billing, active, expiry } = useActiveSeats();
  const offered = useMemo(() => seatPlans(plans), [plans]);
  const [choice, setChoice] = useState<"add" | "renew">("add");
  const [selected, setSelected] = useState<string>("");
  const [counts, setCounts] = useState<Record<string, number>>({});
  const [months, setMonths] = useState(1);
  const [pending, setPending] = useState<Pending | null>(null);
  const [done, setDone] = useState<{ pending: Pending; answer: SeatOrder } | null>(null);
  const mode: SeatMode = active.length === 0 ? "initial" : choice;

  useEffect(() => {
    if (!offered.some(({ id }) => id === selected)) setSelected(offered[0]?.id ?? "");
  }, [offered, selected]);

  const flow = useOrderFlow((body: SeatPurchase) => billingApi.subscribeTeamSeats(body), {
    onPaid: () => {
      void queryClient.invalidateQueries({ queryKey: billingKeys.teamBilling });
      void queryClient.invalidateQueries({ queryKey: billingKeys.records });
    },
  });

  const lines = orderLines(mode, plans, counts, active, months);
  const totals = orderTotals(mode, lines, !!expiry, active.length, months);
  const expiryDate = expiry ? formatDate(expiry) : "";
  // A bought order's lines are told as it was bought: once its seats are counted, the panel
  // itself would add seats up to another expiry.
  const formula = (line: OrderLine, operation = mode, lineMonths = months, date = expiryDate) =>
    operation === "add"
      ? t("seats.formulaAdd", {
          price: formatYuan(line.unitFen),
          count: line.seatCount,
          date,
        })
      : t("seats.formula", {
          price: formatYuan(line.unitFen),
          count: line.seatCount,
          months: lineMonths,
        });

  const reset = () => {
    flow.reset();
    setDone(null);
    setPending(null);
    setCounts({});
    setMonths(1);
    setSelected(offered[0]?.id ?? "");
  };

  if (flow.placed && done) {
    const { pending: bought, answer } = done;
    const name =
      bought.lines.length === 1
        ? planDisplayName(bought.lines[0]!.plan.name)
        : t("seats.plansCount", { count: bought.lines.length });
    const seatCount =
      answer.seatCount ?? bought.lines.reduce((sum, line) => sum + line.seatCount, 0);
    const target = answer.targetExpiresAt ?? bought.target;
    const boughtMonths = answer.monthCount ?? bought.months ?? 1;
    const operation = answer.operation ?? bought.operation;
    const bonus =
      answer.bonusFen ?? Math.max(0, Math.round(answer.amountFen * TEAM_SEAT_BONUS_RATE));
    let body;
    if (flow.outcome === "exception") {
      body = <OrderExceptionPanel orderId={answer.orderId} onReset={reset} />;
    } else if (flow.outcome === "paid") {
      body = (
        <SuccessPanel
          title={t("seats.doneTitle")}
          description={t("seats.doneDesc", { count: seatCount, name })}
          rows={[
            [t("seats.rowPlan"), name],
            ...(bought.lines.length > 1
              ? bought.lines.map(
                  (line) =>
                    [
                      planDisplayName(line.plan.name),
                      formula(line, operation, boughtMonths, target ? formatDate(target) : ""),
                    ] as [string, string],
                )
              : []),
            operation === "add"
              ? [t("team.expiry"), target ? formatDate(target) : "—"]
              : [t("seats.months"), t("seats.monthCount", { count: boughtMonths })],
            [t("seats.rowCount"), t("seats.countValue", { count: seatCount })],
            [
              t("seats.rowBonus"),
              <span key="bonus">
                +<CreditAmount fen={bonus} size="sm" />
              </span>,
            ],
            [t("pay.thisPayment"), formatYuan(answer.amountFen)],
          ]}
          onDone={reset}
        />
      );
    } else {
      body = (
        <WaitingPanel
          title={t("seats.waitingTitle")}
          description={t("seats.waitingDesc", { amount: formatYuan(answer.amountFen) })}
          payUrl={answer.payUrl}
          onCancel={reset}
        />
      );
    }
    return <Card>{body}</Card>;
  }

  // Without any answer the seats are unknown: none are offered as if the team held none, also
  // while the first answer is on its way.
  if (billing.isPending) {
    return (
      <Card title={t("seats.title")} description={t("seats.desc")}>
        <Skeleton className="h-40" />
      </Card>
    );
  }
  if (billing.isError && !billing.data) {
    return (
      <Card title={t("seats.title")} description={t("seats.desc")}>
        <p className="text-sm text-destructive">
          {isRelayOffline(billing.error) ? t("billing.offlinePlans") : errorText(billing.error)}
        </p>
      </Card>
    );
  }

  const unbound = active.filter((seat) => !seat.assignedUserId).length;
  const pay = () => {
    const target = mode === "initial" ? null : expiry;
    setPending({ operation: mode, lines, months: mode === "add" ? null : months, target });
  };
  const itemLabel = (bought: Pending) => {
    const count = bought.lines.reduce((sum, line) => sum + line.seatCount, 0);
    const name =
      bought.lines.length === 1
        ? planDisplayName(bought.lines[0]!.plan.name)
        : t("seats.plansCount", { count: bought.lines.length });
    const boughtMonths = bought.months ?? 1;
    if (bought.operation === "renew") return t("seats.labelRenew", { count, months: boughtMonths });
    if (bought.operation === "add") {
      return t("seats.labelAdd", {
        name,
        count,
        date: bought.target ? formatDate(bought.target) : "",
      });
    }
    return t("seats.labelInitial", { name, count, months: boughtMonths });
  };
  const confirm = (bought: Pending) => {
    const body: SeatPurchase = {
      operation: bought.operation,
      ...(bought.operation !== "renew" && {
        items: bought.lines.map((line) => ({ planId: line.plan.id, seatCount: line.seatCount })),
      }),
      ...(bought.operation !== "add" && { monthCount: bought.months ?? 1 }),
    };
    flow.request.mutate(body, {
      onSuccess: (answer) => {
        setDone({ pending: bought, answer });
        setPending(null);
      },
    });
  };
  const setCount = (planId: string, step: 1 | -1) =>
    setCounts({
      ...counts,
      [planId]: Math.min(TEAM_SEAT_MAX_COUNT, Math.max(0, (counts[planId] ?? 0) + step)),
    });

  return (
    <Card
      title={t("seats.title")}
      description={t("seats.desc")}
      actions={
        <>
          <Badge>{t("seats.bought", { count: active.length })}</Badge>
          <Badge>{t("seats.unbound", { count: unbound })}</Badge>
        </>
      }
    >
      {active.length > 0 && (
        <Segmented
          aria-label={t("seats.title")}
          value={choice}
          options={[
            { value: "add", label: t("seats.add") },
            { value: "renew", label: t("seats.renew") },
          ]}
          onChange={(next) => setChoice(next as "add" | "renew")}
        />
      )}
      {mode !== "renew" && offered.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t("billing.noPlans")}</p>
      ) : (
        <>
          {mode !== "add" && (
            <div className="flex flex-wrap items-center justify-between gap-3 rounded-lg border p-4">
              <div>
                <p className="font-medium">
                  {t(mode === "renew" ? "seats.renewMonths" : "seats.months")}
                </p>
                <p className="text-xs text-muted-foreground">
                  {mode === "renew" && expiry
                    ? t("seats.renewHint", { count: active.length, date: expiryDate })
                    : t("seats.monthsHint")}
                </p>
              </div>
              <Stepper
                value={t("seats.monthCount", { count: months })}
                fewer={t("seats.fewerMonths")}
                more={t("seats.moreMonths")}
                min={months <= 1}
                max={months >= TEAM_SEAT_MAX_MONTHS}
                onChange={(step) => setMonths(months + step)}
              />
            </div>
          )}
          {mode === "add" && (
            <div className="rounded-lg border p-4">
              <p className="font-medium">{t("seats.addExpiry")}</p>
              <p className="text-xs text-muted-foreground">
                {t("seats.addExpiryHint", { date: expiryDate })}
              </p>
            </div>
          )}
          {mode === "renew" ? (
            <div className="space-y-2 rounded-lg border p-4">
              <p className="font-medium">
                {t("seats.renewBox", { count: active.length })}
                {expiry && <span className="ml-2 text-xs text-muted-foreground">{expiryDate}</span>}
              </p>
              {lines.length === 0 ? (
                <p className="text-sm text-muted-foreground">{t("team.noSeats")}</p>
              ) : (
                lines.map((line) => (
                  <LineRow key={line.plan.id} line={line} formula={formula(line)} />
                ))
              )}
            </div>
          ) : (
            <div className="grid gap-3 sm:grid-cols-2">
              {offered.map((plan) => {
                const count = counts[plan.id] ?? 0;
                const unit =
                  mode === "add" ? prorateSeatUnit(plan.priceFen, expiry) : plan.priceFen;
                const line = lines.find((each) => each.plan.id === plan.id);
                return (
                  <div
                    key={plan.id}
                    role="presentation"
                    onClick={() => setSelected(plan.id)}
                    className={cn(
                      "space-y-3 rounded-lg border p-4",
                      count > 0
                        ? "border-primary ring-1 ring-primary"
                        : plan.id === selected && "border-primary/50",
                    )}
                  >
                    <div className="flex items-center justify-between">
                      <span className="font-semibold">{planDisplayName(plan.name)}</span>
                      {count > 0 && <Check className="size-4 text-primary" aria-hidden />}
                    </div>
                    <p className="text-sm">
                      {mode === "add"
                        ? t("seats.priceTo", { price: formatYuan(unit), date: expiryDate })
                        : t("seats.pricePerMonth", { price: formatYuan(plan.priceFen) })}
                    </p>
                    <p className="text-xs text-muted-foreground">{seatRoleLine(plan)}</p>
                    <PlanCaps plan={plan} hint={false} />
                    <div className="flex items-center justify-between border-t pt-3">
                      <span className="text-xs text-muted-foreground">
                        {t("seats.buyCount")} · {formatYuan(line?.totalFen ?? 0)}
                      </span>
                      <Stepper
                        value={String(count)}
                        label={t("seats.buyCount")}
                        fewer={t("seats.fewer")}
                        more={t("seats.more")}
                        min={count <= 0}
                        max={count >= TEAM_SEAT_MAX_COUNT}
                        onTouch={() => setSelected(plan.id)}
                        onChange={(step) => setCount(plan.id, step)}
                      />
                    </div>
                  </div>
                );
              })}
            </div>
          )}
          <div className="grid gap-3 md:grid-cols-2">
            <div className="space-y-2 rounded-lg border p-4">
              <p className="font-medium">{t("seats.list")}</p>
              {lines.length === 0 ? (
                <p className="text-sm text-muted-foreground">
                  {mode === "renew" ? t("team.noSeats") : t("seats.choose")}
                </p>
              ) : (
                lines.map((line) => (
                  <LineRow key={line.plan.id} line={line} formula={formula(line)} />
                ))
              )}
              {totals.payable ? (
                <p className="text-xs text-muted-foreground">
                  {mode === "renew"
                    ? t("seats.renewBox", { count: active.length })
                    : t("seats.total", { count: totals.seats })}
                </p>
              ) : (
                <p className="text-xs text-destructive">
                  {mode === "renew" || (mode === "add" && !expiry)
                    ? t("team.noSeats")
                    : t("seats.atLeast", {
                        count: mode === "initial" ? TEAM_SEAT_MIN_FIRST_PURCHASE : 1,
                      })}
                </p>
              )}
            </div>
            <div className="space-y-2 rounded-lg border bg-muted/40 p-4">
              <p className="flex items-baseline justify-between">
                <span className="font-medium">{t("seats.payable")}</span>
                <span className="text-2xl font-semibold tabular-nums">
                  {formatYuan(totals.money)}
                </span>
              </p>
              <p className="text-xs text-muted-foreground">
                {totals.seats > 0
                  ? mode === "renew"
                    ? t("seats.renewBox", { count: totals.seats })
                    : t("seats.total", { count: totals.seats })
                  : t("seats.choose")}
              </p>
              {totals.money > 0 && (
                <>
                  <p className="flex items-center justify-between text-sm">
                    {t("seats.bonus")}
                    <span className="text-success">
                      +<CreditAmount fen={totals.bonus} size="sm" />
                    </span>
                  </p>
                  <p className="text-2xs text-muted-foreground">{t("seats.bonusNote")}</p>
                </>
              )}
              {flow.request.error && (
                <p className="text-xs text-destructive">
                  {orderErrorText(flow.request.error, t("pay.offline"))}
                </p>
              )}
              <Button
                className="w-full"
                disabled={!totals.payable || flow.request.isPending}
                onClick={pay}
              >
                {totals.money > 0
                  ? t("seats.pay", { amount: formatYuan(totals.money) })
                  : t("seats.choose")}
              </Button>
            </div>
          </div>
        </>
      )}
      {pending && (
        <PayConfirmDialog
          itemLabel={itemLabel(pending)}
          amountFen={pending.lines.reduce((sum, line) => sum + line.totalFen, 0)}
          busy={flow.request.isPending}
          error={flow.request.error}
          onConfirm={() => confirm(pending)}
          onClose={() => {
            setPending(null);
            flow.request.reset();
          }}
        />
      )}
    </Card>
  );
}

function LineRow({ line, formula }: { line: OrderLine; formula: string }) {
  const { t } = useI18n();
  return (
    <div className="flex items-center justify-between gap-3 text-sm">
      <div>
        <p>{planDisplayName(line.plan.name)}</p>
        <p className="text-xs text-muted-foreground">{formula}</p>
      </div>
      <p className="text-right">
        <span className="block text-2xs text-muted-foreground">{t("seats.subtotal")}</span>
        {formatYuan(line.totalFen)}
      </p>
    </div>
  );
}
