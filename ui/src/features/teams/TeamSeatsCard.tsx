import { useMutation, useQueryClient } from "@tanstack/react-query";
import { Gauge, RotateCw, Timer } from "lucide-react";
import { useState } from "react";
import { Badge, Button, Card, Notice, Select, Skeleton } from "@/controls";
import { QuotaWindowMeter } from "@/features/account/QuotaWindowMeter";
import { CreditAmount, formatYuan, planDisplayName } from "@/frame/credits";
import { formatDate } from "@/frame/dates";
import { errorText, lastStepError, serviceKeys } from "@/frame/service";
import {
  displayName,
  holderName,
  isLiveSeat,
  type Member,
  type ReleasePreview,
  type Seat,
  seatHolders,
  teamKeys,
  teamsApi,
  type Workspace,
} from "./api";
import { CallDialog } from "./CallDialog";
import { useMembers, useTeamBilling } from "./queries";
import { useI18n } from "./texts";

/** Seat id to the member chosen in that seat's list. */
export type SeatChoices = Record<string, string>;

/** The owner's view of the team's wallet and seats: binding, unbinding and releasing them. */
export function TeamSeatsCard({
  workspace,
  choices,
  onChoose,
}: {
  workspace: Workspace;
  choices: SeatChoices;
  onChoose(choices: SeatChoices): void;
}) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const billing = useTeamBilling(workspace.id);
  const members = useMembers(workspace.id).data?.members ?? [];
  const [preview, setPreview] = useState<ReleasePreview | null>(null);
  const settle = () => {
    onChoose({});
    void queryClient
      .invalidateQueries({ queryKey: teamKeys.billing(workspace.id) })
      .then(() => queryClient.invalidateQueries({ queryKey: serviceKeys.accountOverview }));
  };
  const assign = useMutation({
    mutationFn: ({ seat, userId }: { seat: string; userId: string | null }) =>
      teamsApi.assignSeat(workspace.id, seat, userId),
    onSuccess: settle,
  });
  const previewing = useMutation({
    mutationFn: (seat: string) => teamsApi.previewRelease(workspace.id, seat),
    onSuccess: setPreview,
  });
  const seats = billing.data?.seats ?? [];
  const holders = seatHolders(seats);
  const failure = lastStepError(assign, previewing);
  return (
    <Card
      title={t("settings.team.quotaBilling")}
      description={t("settings.team.quotaDesc")}
      actions={
        <Button size="small" variant="ghost" icon={RotateCw} onClick={() => void billing.refetch()}>
          {t("settings.devices.refresh")}
        </Button>
      }
    >
      <div className="flex items-center justify-between rounded-lg border p-4">
        <span className="text-sm text-muted-foreground">{t("settings.team.teamBalance")}</span>
        <span className="text-xl font-semibold">
          {billing.isPending ? (
            <Skeleton className="h-6 w-24" />
          ) : billing.isError ? (
            <span className="text-sm text-destructive">{errorText(billing.error)}</span>
          ) : billing.data ? (
            <CreditAmount fen={billing.data.balance.amountFen} />
          ) : (
            "—"
          )}
        </span>
      </div>
      <div className="space-y-3">
        <p className="flex items-center justify-between text-sm font-medium">
          {t("settings.team.seats")}
          {billing.data && (
            <span className="text-xs font-normal text-muted-foreground">
              {t("settings.team.seatCount", { count: seats.length })}
            </span>
          )}
        </p>
        {billing.isPending ? (
          <Skeleton className="h-20" />
        ) : !billing.data ? (
          // Without an answer the seats are unknown: the failure shows with the balance above.
          <p className="text-sm text-muted-foreground">—</p>
        ) : seats.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t("settings.team.seatsEmpty")}</p>
        ) : (
          seats.map((seat) => (
            <SeatBlock
              key={seat.id}
              seat={seat}
              members={members}
              holders={holders}
              choice={choices[seat.id]}
              onChoose={(userId) => onChoose({ ...choices, [seat.id]: userId })}
              assigning={assign.isPending}
              releasing={previewing.isPending || preview !== null}
              onAssign={(userId) => assign.mutate({ seat: seat.id, userId })}
              onRelease={() => previewing.mutate(seat.id)}
            />
          ))
        )}
        {failure != null && (
          <p role="alert" className="text-xs text-destructive">
            {errorText(failure)}
          </p>
        )}
      </div>
      {preview && (
        <ReleaseDialog
          workspace={workspace}
          preview={preview}
          onReleased={settle}
          onClose={() => {
            setPreview(null);
            assign.reset();
            previewing.reset();
          }}
        />
      )}
    </Card>
  );
}

function SeatBlock({
  seat,
  members,
  holders,
  choice,
  onChoose,
  assigning,
  releasing,
  onAssign,
  onRelease,
}: {
  seat: Seat;
  members: Member[];
  holders: Map<string, string>;
  choice: string | undefined;
  onChoose(userId: string): void;
  assigning: boolean;
  releasing: boolean;
  onAssign(userId: string | null): void;
  onRelease(): void;
}) {
  const { t } = useI18n();
  const live = isLiveSeat(seat);
  const value = choice ?? seat.assignedUserId ?? "";
  const takenElsewhere = (userId: string) => {
    const held = holders.get(userId);
    return held !== undefined && held !== seat.id;
  };
  const canBind =
    !!value &&
    members.some(({ userId }) => userId === value) &&
    value !== seat.assignedUserId &&
    !takenElsewhere(value) &&
    !assigning;
  const holder = holderName(seat, members);
  return (
    <div className="space-y-2 rounded-lg border p-4">
      <div className="flex items-center justify-between gap-2">
        <span className="font-medium">{planDisplayName(seat.plan.name)}</span>
        <Badge tone={live ? "success" : "neutral"}>
          {t(live ? "settings.team.seatActive" : "settings.team.seatExpired")}
        </Badge>
      </div>
      <p className="text-xs text-muted-foreground">
        {t("settings.team.seatExpires", { time: formatDate(seat.expiresAt) })} ·{" "}
        {seat.assignedUserId
          ? t("settings.team.seatAssignedTo", { name: holder })
          : t("settings.team.seatUnassigned")}
      </p>
      {live && (
        <div className="flex flex-wrap items-center gap-2">
          <Select
            aria-label={t("settings.team.selectMember")}
            value={value}
            size="sm"
            options={[
              { value: "", label: t("settings.team.selectMember") },
              ...members.map((member) => ({
                value: member.userId,
                label: takenElsewhere(member.userId)
                  ? t("settings.team.memberSeatTakenOption", { name: displayName(member) })
                  : displayName(member),
                disabled: takenElsewhere(member.userId),
              })),
            ]}
            onChange={onChoose}
          />
          <Button size="small" disabled={!canBind} onClick={() => onAssign(value)}>
            {t("settings.team.bindSeat")}
          </Button>
          {seat.assignedUserId ? (
            <Button
              size="small"
              variant="outline"
              disabled={assigning}
              onClick={() => onAssign(null)}
            >
              {t("settings.team.unbindSeat")}
            </Button>
          ) : (
            <Button size="small" variant="outline" disabled={releasing} onClick={onRelease}>
              {t("settings.team.releaseSeat")}
            </Button>
          )}
        </div>
      )}
      {seat.window5h && seat.window1w && (
        <div className="grid gap-3 pt-1 sm:grid-cols-2">
          <QuotaWindowMeter icon={Timer} label={t("sub.window5h")} window={seat.window5h} />
          <QuotaWindowMeter icon={Gauge} label={t("sub.window1w")} window={seat.window1w} />
        </div>
      )}
    </div>
  );
}

/** What releasing the seat refunds, every amount as the service reckoned it. */
function ReleaseDialog({
  workspace,
  preview,
  onReleased,
  onClose,
}: {
  workspace: Workspace;
  preview: ReleasePreview;
  onReleased(): void;
  onClose(): void;
}) {
  const { t } = useI18n();
  const rows: [string, string][] = [
    [t("settings.team.releaseSeatOriginal"), formatYuan(preview.originalPaidFen)],
    [t("settings.team.releaseSeatTimeDeduct"), `-${formatYuan(preview.timeDeductFen)}`],
    [t("settings.team.releaseSeatUnused"), formatYuan(preview.unusedFen)],
    [t("settings.team.releaseSeatBonusDeduct"), `-${formatYuan(preview.bonusDeductFen)}`],
    [t("settings.team.releaseSeatRefund"), formatYuan(preview.refundFen)],
  ];
  return (
    <CallDialog
      title={t("settings.team.releaseSeatTitle")}
      confirm={t("settings.team.confirmReleaseSeat", { amount: formatYuan(preview.refundFen) })}
      busyLabel={t("settings.team.releasingSeat")}
      call={() => teamsApi.releaseSeat(workspace.id, preview.seat.id)}
      onDone={onReleased}
      onClose={onClose}
    >
      <p>{t("settings.team.releaseSeatDesc", { plan: planDisplayName(preview.seat.plan.name) })}</p>
      <dl className="divide-y rounded-lg border">
        {rows.map(([label, value]) => (
          <div key={label} className="flex justify-between px-3 py-2">
            <dt className="text-muted-foreground">{label}</dt>
            <dd className="tabular-nums">{value}</dd>
          </div>
        ))}
      </dl>
      <p className="text-xs text-muted-foreground">
        {t("settings.team.releaseSeatDayRule", {
          elapsedDays: preview.elapsedDays,
          totalDays: preview.totalDays,
        })}
      </p>
      <p className="text-xs text-muted-foreground">{t("settings.team.releaseSeatBonusRule")}</p>
      {preview.refundFen <= 0 && (
        <Notice tone="warning">{t("settings.team.releaseSeatZero")}</Notice>
      )}
    </CallDialog>
  );
}
