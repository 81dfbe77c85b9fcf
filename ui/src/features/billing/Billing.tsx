import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useMemo, useState } from "react";
import { Card, FeaturePage, Skeleton, Tabs } from "@/controls";
import { planDisplayName } from "@/frame/credits";
import { errorText, isRelayOffline, serviceKeys, useAccountOverview } from "@/frame/service";
import { billingApi, billingKeys } from "./api";
import { BillingRecords } from "./BillingRecords";
import { BoostDialog } from "./BoostDialog";
import { useOrderFlow } from "./orderFlow";
import { orderErrorText, PayConfirmDialog } from "./PaymentParts";
import { groupPlansByTier, holdsPlan, planGroupMode } from "./plans";
import {
  CurrentPlanStrip,
  currentPlanOf,
  OrderResultPanel,
  PlanGroupPanel,
  UpgradeDialog,
} from "./PlansPanel";
import type { Plan } from "./records";
import { RechargePanel, type WorkspaceKind } from "./RechargePanel";
import { TeamBillingSummary, TeamSeatsPanel } from "./TeamSeats";
import { usePlans } from "./usePlans";
import { useI18n } from "./texts";

export type BillingTab = "plans" | "recharge";

const RECHARGE = "recharge";

/** What a paid recharge changes. */
export const walletPaidKeys = [
  serviceKeys.account,
  serviceKeys.accountOverview,
  billingKeys.teamBilling,
];
/** What a paid subscription, upgrade or boost from a plan panel changes. */
export const planPaidKeys = [
  serviceKeys.accountOverview,
  serviceKeys.account,
  billingKeys.upgradePreview,
];

/** Marks the keys' data stale and fetches what is shown again; settles once that has answered. */
export function useRefresh() {
  const queryClient = useQueryClient();
  return (keys: readonly (readonly string[])[]) =>
    Promise.all(keys.map((queryKey) => queryClient.invalidateQueries({ queryKey })));
}

/** Plans, recharge and the records of the space. */
export function Billing({
  initialTab = "plans",
  workspaceKind = "personal",
}: {
  initialTab?: BillingTab;
  workspaceKind?: WorkspaceKind;
}) {
  return (
    <FeaturePage wide>
      {workspaceKind === "team" ? (
        <TeamBilling initialTab={initialTab} />
      ) : (
        <PersonalBilling initialTab={initialTab} />
      )}
    </FeaturePage>
  );
}

export function PlansSkeleton() {
  return (
    <div className="space-y-4">
      <div className="flex gap-2">
        {[0, 1, 2, 3].map((tab) => (
          <Skeleton key={tab} className="h-7 w-20" />
        ))}
      </div>
      <Skeleton className="h-64" />
    </div>
  );
}

interface PlacedKind {
  kind: "subscribe" | "upgrade";
  previous: string | null;
}

function PersonalBilling({ initialTab }: { initialTab: BillingTab }) {
  const { t } = useI18n();
  const refresh = useRefresh();
  const [initial] = useState(initialTab);
  const plans = usePlans();
  const overview = useAccountOverview();
  const subscription = overview.data?.subscription;
  const current = currentPlanOf(subscription);
  // Without any answer the plan is unknown, also while the first is on its way: no plan is offered
  // as if the user held none.
  const planUnknown = !overview.data;
  const groups = useMemo(() => groupPlansByTier(plans.data?.plans ?? []), [plans.data]);
  const [picked, setPicked] = useState<string | null>(null);
  const [kind, setKind] = useState<PlacedKind | null>(null);
  const [buying, setBuying] = useState<Plan | null>(null);
  const [upgradeTarget, setUpgradeTarget] = useState<Plan | null>(null);
  const [boost, setBoost] = useState<"strip" | "panel" | null>(null);

  const following = { onPaid: () => refresh(planPaidKeys) };
  const subscribe = useOrderFlow(billingApi.subscribe, following);
  const upgrade = useOrderFlow(billingApi.upgrade, following);
  const placed = subscribe.placed ?? upgrade.placed;
  const outcome = subscribe.placed ? subscribe.outcome : upgrade.outcome;

  const tab = picked ?? (initial === "recharge" || groups.length === 0 ? RECHARGE : groups[0]!.key);
  const group = groups.find(({ key }) => key === tab);
  const options = [
    ...groups.map((each) => ({
      value: each.key,
      label:
        planDisplayName(each.label) +
        (holdsPlan(each, current) ? ` · ${t("billing.currentTag")}` : ""),
    })),
    { value: RECHARGE, label: t("billing.rechargeTab") },
  ];

  const reset = () => {
    subscribe.reset();
    upgrade.reset();
    setKind(null);
  };

  let body;
  if (placed && kind) {
    body = (
      <Card>
        <OrderResultPanel
          order={placed}
          outcome={outcome}
          kind={kind.kind}
          previousPlanName={kind.previous}
          onReset={reset}
        />
      </Card>
    );
  } else if (plans.isPending) {
    body = <PlansSkeleton />;
  } else {
    body = (
      <Tabs
        aria-label={t("billing.title")}
        value={tab}
        options={options}
        onChange={(next) => setPicked(next)}
      >
        {tab === RECHARGE ? (
          <RechargePanel workspaceKind="personal" onPaid={() => refresh(walletPaidKeys)} />
        ) : (
          <Card title={t(current ? "billing.cardUpgrade" : "billing.cardChoose")}>
            {plans.error && (
              <p className="text-sm text-destructive">
                {isRelayOffline(plans.error) ? t("billing.offlinePlans") : errorText(plans.error)}
              </p>
            )}
            {!plans.error && !group && <p className="text-sm">{t("billing.noPlans")}</p>}
            {!plans.error && group && planUnknown && !overview.isError && (
              <Skeleton className="h-64" />
            )}
            {!plans.error && group && planUnknown && overview.isError && (
              <p className="text-sm text-destructive">
                {isRelayOffline(overview.error)
                  ? t("billing.offlinePlans")
                  : errorText(overview.error)}
              </p>
            )}
            {group && !planUnknown && (
              <PlanGroupPanel
                group={group}
                mode={planGroupMode(
                  group,
                  current,
                  plans.data?.plans ?? [],
                  subscription?.isTrial === true,
                )}
                current={current}
                currentExpiry={subscription?.expiresAt}
                buyingId={subscribe.request.isPending ? (buying?.id ?? null) : null}
                upgradeBusy={upgrade.request.isPending}
                onBuy={(id) => {
                  subscribe.request.reset();
                  setBuying(group.plans.find((plan) => plan.id === id) ?? null);
                }}
                onUpgrade={(target) => {
                  upgrade.request.reset();
                  setUpgradeTarget(target);
                }}
                onBoost={() => setBoost("panel")}
              />
            )}
            {subscribe.request.error && (
              <p className="text-xs text-destructive">
                {orderErrorText(subscribe.request.error, t("pay.offline"))}
              </p>
            )}
          </Card>
        )}
      </Tabs>
    );
  }

  return (
    <>
      <CurrentPlanStrip onBoost={() => setBoost("strip")} />
      {body}
      {!placed && !plans.isPending && <BillingRecords />}
      {buying && (
        <PayConfirmDialog
          itemLabel={planDisplayName(buying.name)}
          amountFen={buying.priceFen}
          busy={subscribe.request.isPending}
          error={subscribe.request.error}
          onConfirm={() =>
            subscribe.request.mutate(buying.id, {
              onSuccess: () => {
                setKind({ kind: "subscribe", previous: current?.name ?? null });
                setBuying(null);
              },
            })
          }
          onClose={() => {
            setBuying(null);
            subscribe.request.reset();
          }}
        />
      )}
      {upgradeTarget && (
        <UpgradeFlowDialog
          target={upgradeTarget}
          confirming={upgrade.request.isPending}
          confirmError={upgrade.request.error}
          onConfirm={() =>
            upgrade.request.mutate(upgradeTarget.id, {
              onSuccess: () => {
                setKind({ kind: "upgrade", previous: current?.name ?? null });
                setUpgradeTarget(null);
              },
            })
          }
          onClose={() => {
            setUpgradeTarget(null);
            upgrade.request.reset();
          }}
        />
      )}
      {boost && (
        <BoostDialog
          onClose={() => setBoost(null)}
          onPaid={() => refresh(boost === "panel" ? planPaidKeys : [serviceKeys.accountOverview])}
        />
      )}
    </>
  );
}

/** The upgrade dialog asks for a fresh preview each time it opens. */
function UpgradeFlowDialog({
  target,
  ...rest
}: {
  target: Plan;
  confirming: boolean;
  confirmError: unknown;
  onConfirm(): void;
  onClose(): void;
}) {
  const preview = useQuery({
    queryKey: ["upgrade-dialog-preview", target.id],
    queryFn: () => billingApi.upgradePreview(target.id),
    gcTime: 0,
    staleTime: 0,
    retry: false,
  });
  return (
    <UpgradeDialog
      target={target}
      preview={preview.data}
      loading={preview.isPending}
      loadError={preview.error}
      {...rest}
    />
  );
}

function TeamBilling({ initialTab }: { initialTab: BillingTab }) {
  const { t } = useI18n();
  const refresh = useRefresh();
  const plans = usePlans();
  const [tab, setTab] = useState<"seats" | "wallet">(
    initialTab === "recharge" ? "wallet" : "seats",
  );
  // Both panels stay mounted, so that switching keeps the counts and a followed order.
  return (
    <>
      <TeamBillingSummary />
      <Tabs
        aria-label={t("billing.teamTabs")}
        value={tab}
        options={[
          { value: "seats", label: t("billing.teamSeatsTab") },
          { value: "wallet", label: t("billing.teamWalletTab") },
        ]}
        onChange={(next) => setTab(next as "seats" | "wallet")}
        panels={{
          seats: plans.isPending ? (
            <PlansSkeleton />
          ) : plans.isError ? (
            <Card>
              <p className="text-sm text-destructive">
                {isRelayOffline(plans.error) ? t("billing.offlinePlans") : errorText(plans.error)}
              </p>
            </Card>
          ) : (
            <TeamSeatsPanel plans={plans.data.plans} />
          ),
          wallet: <RechargePanel workspaceKind="team" onPaid={() => refresh(walletPaidKeys)} />,
        }}
      />
      <BillingRecords includeRedeem={false} title={t("billing.teamRecords")} />
    </>
  );
}
