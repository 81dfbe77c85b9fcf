import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { ArrowLeft, Gauge, RotateCw, Timer } from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import {
  Badge,
  Button,
  Card,
  ConfirmDialog,
  Field,
  FeaturePage,
  Input,
  Notice,
  Select,
  Skeleton,
} from "@/controls";
import { QuotaWindowMeter } from "@/features/account/QuotaWindowMeter";
import { CreditAmount, formatYuan, planDisplayName } from "@/frame/credits";
import { formatDate } from "@/frame/dates";
import { errorText, serviceKeys } from "@/frame/service";
import { digitsOnly, isValidPhone, PHONE_LENGTH } from "@/frame/session";
import {
  displayName,
  holderName,
  isLiveSeat,
  type Member,
  normalised,
  type ReleasePreview,
  type Seat,
  seatHolders,
  teamKeys,
  teamsApi,
  type Workspace,
} from "./api";
import { dropFromList, replaceInList } from "./cache";
import { RoleBadge, useTeamList } from "./TeamWorkspacesCard";
import { useI18n } from "./texts";

const NAME_LIMIT = 40;
const FRESH_MS = 30_000;

export function useTeamBilling(id: string | null, enabled = true) {
  return useQuery({
    queryKey: teamKeys.billing(id ?? ""),
    queryFn: () => teamsApi.billing(id!),
    enabled: !!id && enabled,
    staleTime: FRESH_MS,
    refetchOnWindowFocus: true,
  });
}

/** One team: its name, members, seats and wallet, and leaving or dissolving it. */
export function TeamWorkspaceView({
  workspaceId,
  onBack,
}: {
  workspaceId: string | null;
  onBack(): void;
}) {
  const { t } = useI18n();
  const list = useTeamList();
  const workspace = (list.data?.workspaces as Workspace[] | undefined)?.find(
    ({ id }) => id === workspaceId,
  );
  const back = (
    <Button variant="ghost" size="small" icon={ArrowLeft} onClick={onBack} className="-ml-2 px-2">
      {t("settings.team.back")}
    </Button>
  );
  if (list.isPending || list.isError || !workspace) {
    return (
      <FeaturePage>
        {back}
        {list.isPending ? (
          <Skeleton className="h-40" />
        ) : (
          <Notice>{list.isError ? errorText(list.error) : t("settings.team.notFound")}</Notice>
        )}
      </FeaturePage>
    );
  }
  return (
    <FeaturePage>
      {back}
      <TeamDetail key={`${workspace.id}:${workspace.name}`} workspace={workspace} onBack={onBack} />
    </FeaturePage>
  );
}

function TeamDetail({ workspace, onBack }: { workspace: Workspace; onBack(): void }) {
  const owner = workspace.role === "owner";
  const billing = useTeamBilling(workspace.id, owner);
  return (
    <>
      <TeamHead workspace={workspace} owner={owner} />
      <MembersCard workspace={workspace} owner={owner} />
      {owner && <QuotaCard workspace={workspace} />}
      <DangerCard workspace={workspace} owner={owner} billing={billing} onBack={onBack} />
    </>
  );
}

function TeamHead({ workspace, owner }: { workspace: Workspace; owner: boolean }) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const [editing, setEditing] = useState(false);
  const [name, setName] = useState(workspace.name);
  const rename = useMutation({
    mutationFn: () => teamsApi.rename(workspace.id, normalised(name)),
    onSuccess: (renamed) => {
      setEditing(false);
      replaceInList(queryClient, renamed);
    },
  });
  const changed = normalised(name) !== "" && normalised(name) !== workspace.name;
  return (
    <Card
      title={workspace.name}
      description={
        <>
          {t("settings.team.detailTitle")}
          {workspace.createdAt &&
            ` · ${t("settings.team.createdAt", { time: formatDate(workspace.createdAt) })}`}
        </>
      }
      actions={
        <>
          <RoleBadge role={workspace.role} />
          {owner && !editing && (
            <Button size="small" variant="outline" onClick={() => setEditing(true)}>
              {t("settings.team.rename")}
            </Button>
          )}
        </>
      }
    >
      {editing && (
        <div className="flex items-end gap-2">
          <Field
            className="flex-1"
            label={t("settings.team.nameLabel")}
            error={rename.error && errorText(rename.error)}
          >
            <Input maxLength={NAME_LIMIT} value={name} onChange={(e) => setName(e.target.value)} />
          </Field>
          <Button disabled={!changed || rename.isPending} onClick={() => rename.mutate()}>
            {rename.isPending ? t("settings.team.saving") : t("settings.team.saveName")}
          </Button>
          <Button
            variant="outline"
            onClick={() => {
              setName(workspace.name);
              setEditing(false);
            }}
          >
            {t("common.cancel")}
          </Button>
        </div>
      )}
    </Card>
  );
}

function useMembers(id: string) {
  return useQuery({ queryKey: teamKeys.members(id), queryFn: () => teamsApi.members(id) });
}

function MembersCard({ workspace, owner }: { workspace: Workspace; owner: boolean }) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const members = useMembers(workspace.id);
  const [phone, setPhone] = useState("");
  const [remarking, setRemarking] = useState<Member | null>(null);
  const [removing, setRemoving] = useState<Member | null>(null);
  const add = useMutation({
    mutationFn: () => teamsApi.addMember(workspace.id, phone),
    onSuccess: () => {
      setPhone("");
      void queryClient.invalidateQueries({ queryKey: teamKeys.members(workspace.id) });
    },
  });
  const list = members.data?.members ?? [];
  return (
    <Card
      title={t("settings.team.members")}
      description={t("settings.team.memberCount", { count: list.length })}
      actions={
        <Button size="small" variant="ghost" icon={RotateCw} onClick={() => void members.refetch()}>
          {t("settings.devices.refresh")}
        </Button>
      }
    >
      {owner && (
        <div className="space-y-1">
          <div className="flex gap-2">
            <Input
              aria-label={t("settings.team.memberPhonePlaceholder")}
              inputMode="numeric"
              maxLength={PHONE_LENGTH}
              placeholder={t("settings.team.memberPhonePlaceholder")}
              value={phone}
              onChange={(event) => setPhone(digitsOnly(event.target.value, PHONE_LENGTH))}
            />
            <Button disabled={!isValidPhone(phone) || add.isPending} onClick={() => add.mutate()}>
              {add.isPending ? t("settings.team.addingMember") : t("settings.team.addMember")}
            </Button>
          </div>
          {add.error && <p className="text-xs text-destructive">{errorText(add.error)}</p>}
        </div>
      )}
      {members.isPending ? (
        <Skeleton className="h-12" />
      ) : members.isError ? (
        <p className="text-sm text-destructive">{errorText(members.error)}</p>
      ) : list.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t("settings.team.membersEmpty")}</p>
      ) : (
        <ul className="divide-y">
          {list.map((member) => {
            const joined = t("settings.team.joinedAt", { time: formatDate(member.joinedAt) });
            return (
              <li key={member.userId} className="flex items-center gap-3 py-2.5">
                <div className="min-w-0 flex-1">
                  <p className="truncate font-medium tabular-nums">{displayName(member)}</p>
                  <p className="text-xs text-muted-foreground tabular-nums">
                    {member.remark.trim() ? `${member.phone} · ${joined}` : joined}
                  </p>
                </div>
                <RoleBadge role={member.role} />
                {owner && (
                  <Button size="small" variant="ghost" onClick={() => setRemarking(member)}>
                    {member.remark.trim()
                      ? t("settings.team.editRemark")
                      : t("settings.team.addRemark")}
                  </Button>
                )}
                {owner && member.role !== "owner" && (
                  <Button size="small" variant="ghost" onClick={() => setRemoving(member)}>
                    {t("settings.team.removeMember")}
                  </Button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {remarking && (
        <RemarkDialog workspace={workspace} member={remarking} onClose={() => setRemarking(null)} />
      )}
      {removing && (
        <RemoveDialog workspace={workspace} member={removing} onClose={() => setRemoving(null)} />
      )}
    </Card>
  );
}

/** A confirmation whose call cannot be interrupted, and shows its failure inside. */
function CallDialog({
  call,
  canConfirm = true,
  ...dialog
}: {
  title: string;
  confirm: string;
  busyLabel: string;
  destructive?: boolean;
  call: { isPending: boolean; error: unknown; mutate(): void };
  canConfirm?: boolean;
  onClose(): void;
  children: ReactNode;
}) {
  const { confirm, children, ...rest } = dialog;
  return (
    <ConfirmDialog
      {...rest}
      confirmLabel={confirm}
      confirmDisabled={!canConfirm}
      busy={call.isPending}
      error={call.error == null ? null : errorText(call.error)}
      onConfirm={() => call.mutate()}
    >
      <div className="space-y-3 text-sm">{children}</div>
    </ConfirmDialog>
  );
}

function RemarkDialog({
  workspace,
  member,
  onClose,
}: {
  workspace: Workspace;
  member: Member;
  onClose(): void;
}) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const [remark, setRemark] = useState(member.remark);
  const save = useMutation({
    mutationFn: () => teamsApi.setRemark(workspace.id, member.userId, normalised(remark)),
    onSuccess: (saved) => {
      queryClient.setQueryData<{ members: Member[] }>(
        teamKeys.members(workspace.id),
        (data) =>
          data && {
            members: data.members.map((each) => (each.userId === saved.userId ? saved : each)),
          },
      );
      void queryClient.invalidateQueries({ queryKey: teamKeys.members(workspace.id) });
      onClose();
    },
  });
  return (
    <CallDialog
      title={t("settings.team.remarkTitle")}
      confirm={t("settings.team.saveRemark")}
      busyLabel={t("settings.team.savingRemark")}
      call={save}
      canConfirm={normalised(remark) !== member.remark}
      onClose={onClose}
    >
      <p className="text-muted-foreground">
        {t("settings.team.remarkDesc", { phone: member.phone })}
      </p>
      <Field label={t("settings.team.remarkLabel")}>
        <Input
          data-autofocus
          maxLength={NAME_LIMIT}
          placeholder={t("settings.team.remarkPlaceholder")}
          value={remark}
          onChange={(event) => setRemark(event.target.value)}
        />
      </Field>
    </CallDialog>
  );
}

function RemoveDialog({
  workspace,
  member,
  onClose,
}: {
  workspace: Workspace;
  member: Member;
  onClose(): void;
}) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const remove = useMutation({
    mutationFn: () => teamsApi.removeMember(workspace.id, member.userId),
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: teamKeys.members(workspace.id) });
      void queryClient.invalidateQueries({ queryKey: teamKeys.billing(workspace.id) });
      onClose();
    },
  });
  return (
    <CallDialog
      title={t("settings.team.removeMemberTitle")}
      confirm={t("settings.team.confirmRemoveMember")}
      busyLabel={t("settings.team.removingMember")}
      destructive
      call={remove}
      onClose={onClose}
    >
      <p>{t("settings.team.removeMemberDesc", { phone: member.phone })}</p>
    </CallDialog>
  );
}

function QuotaCard({ workspace }: { workspace: Workspace }) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const billing = useTeamBilling(workspace.id);
  const members = useMembers(workspace.id).data?.members ?? [];
  const [chosen, setChosen] = useState<Record<string, string>>({});
  const [preview, setPreview] = useState<ReleasePreview | null>(null);
  const settle = () => {
    setChosen({});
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
  const release = useMutation({
    mutationFn: () => teamsApi.releaseSeat(workspace.id, preview!.seat.id),
    onSuccess: () => {
      setPreview(null);
      settle();
    },
  });
  const seats = billing.data?.seats ?? [];
  const holders = seatHolders(seats);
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
          <span className="text-xs font-normal text-muted-foreground">
            {t("settings.team.seatCount", { count: seats.length })}
          </span>
        </p>
        {billing.isPending ? (
          <Skeleton className="h-20" />
        ) : seats.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t("settings.team.seatsEmpty")}</p>
        ) : (
          seats.map((seat) => (
            <SeatBlock
              key={seat.id}
              seat={seat}
              members={members}
              holders={holders}
              choice={chosen[seat.id]}
              onChoose={(userId) => setChosen({ ...chosen, [seat.id]: userId })}
              assigning={assign.isPending}
              releasing={previewing.isPending || release.isPending}
              onAssign={(userId) => assign.mutate({ seat: seat.id, userId })}
              onRelease={() => previewing.mutate(seat.id)}
            />
          ))
        )}
        {(assign.error ?? previewing.error) != null && (
          <p role="alert" className="text-xs text-destructive">
            {errorText(assign.error ?? previewing.error)}
          </p>
        )}
      </div>
      {preview && (
        <ReleaseDialog
          preview={preview}
          release={release}
          onClose={() => {
            setPreview(null);
            previewing.reset();
            release.reset();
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

function ReleaseDialog({
  preview,
  release,
  onClose,
}: {
  preview: ReleasePreview;
  release: { isPending: boolean; error: unknown; mutate(): void };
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
      call={release}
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

function DangerCard({
  workspace,
  owner,
  billing,
  onBack,
}: {
  workspace: Workspace;
  owner: boolean;
  billing: ReturnType<typeof useTeamBilling>;
  onBack(): void;
}) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const [open, setOpen] = useState(false);
  const [confirmName, setConfirmName] = useState("");
  const balance = billing.data?.balance.amountFen ?? 0;
  const gone = () => {
    onBack();
    dropFromList(queryClient, workspace.id);
    void queryClient.invalidateQueries({ queryKey: teamKeys.members(workspace.id) });
    void queryClient.invalidateQueries({ queryKey: teamKeys.billing(workspace.id) });
  };
  const leave = useMutation({ mutationFn: () => teamsApi.leave(workspace.id), onSuccess: gone });
  const dissolve = useMutation({
    mutationFn: () => teamsApi.dissolve(workspace.id, confirmName, balance > 0),
    onSuccess: () => {
      setConfirmName("");
      gone();
    },
  });
  useEffect(() => {
    if (!open) {
      leave.reset();
      dissolve.reset();
    }
    // The calls' state goes with their dialog.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  const billingReady = billing.isSuccess;
  return (
    <Card title={t("settings.team.dangerTitle")}>
      <div className="flex items-center justify-between gap-4">
        <div>
          <p className="font-medium">
            {t(owner ? "settings.team.dissolveTitle" : "settings.team.leaveTitle")}
          </p>
          <p className="text-xs text-muted-foreground">
            {t(owner ? "settings.team.dissolveDesc" : "settings.team.leaveDesc")}
          </p>
        </div>
        <Button
          variant="destructive"
          size="small"
          disabled={owner && !billingReady}
          onClick={() => setOpen(true)}
        >
          {t(owner ? "settings.team.dissolve" : "settings.team.leave")}
        </Button>
      </div>
      {open && !owner && (
        <CallDialog
          title={t("settings.team.leaveTitle")}
          confirm={t("settings.team.confirmLeave")}
          busyLabel={t("settings.team.leaving")}
          destructive
          call={leave}
          onClose={() => setOpen(false)}
        >
          <p>{t("settings.team.leaveConfirmDesc", { name: workspace.name })}</p>
        </CallDialog>
      )}
      {open && owner && (
        <CallDialog
          title={t("settings.team.dissolveTitle")}
          confirm={t("settings.team.confirmDissolve")}
          busyLabel={t("settings.team.dissolving")}
          destructive
          call={dissolve}
          canConfirm={normalised(confirmName) === workspace.name && billingReady}
          onClose={() => setOpen(false)}
        >
          <p>{t("settings.team.dissolveConfirmDesc", { name: workspace.name })}</p>
          {balance > 0 && (
            <Notice tone="warning">
              {t("settings.team.dissolveForfeitBalance", { amount: formatYuan(balance) })}
            </Notice>
          )}
          <Field label={t("settings.team.confirmNameLabel")}>
            <Input
              data-autofocus
              placeholder={workspace.name}
              value={confirmName}
              onChange={(event) => setConfirmName(event.target.value)}
            />
          </Field>
        </CallDialog>
      )}
    </Card>
  );
}
