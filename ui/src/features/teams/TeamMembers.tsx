import { useMutation, useQueryClient } from "@tanstack/react-query";
import { RotateCw } from "lucide-react";
import { useState } from "react";
import { Button, Card, Field, Input, Skeleton } from "@/controls";
import { formatDate } from "@/frame/dates";
import { errorText } from "@/frame/service";
import { digitsOnly, isValidPhone, PHONE_LENGTH } from "@/frame/session";
import { displayName, type Member, normalised, teamKeys, teamsApi, type Workspace } from "./api";
import { CallDialog } from "./CallDialog";
import { useMembers } from "./queries";
import { RoleBadge } from "./TeamWorkspacesCard";
import { useI18n } from "./texts";

const REMARK_LIMIT = 40;

interface MemberDialogProps {
  workspace: Workspace;
  member: Member;
  onClose(): void;
}

/** The team's members; the owner adds, names and removes them. */
export function MembersCard({
  workspace,
  owner,
  onRemoved,
}: {
  workspace: Workspace;
  owner: boolean;
  /** A removed member leaves the seats' choices stale. */
  onRemoved(): void;
}) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const members = useMembers(workspace.id);
  const [phone, setPhone] = useState("");
  const [dialog, setDialog] = useState<{ kind: "remark" | "remove"; member: Member } | null>(null);
  const add = useMutation({
    mutationFn: () => teamsApi.addMember(workspace.id, phone),
    onSuccess: () => {
      setPhone("");
      void queryClient.invalidateQueries({ queryKey: teamKeys.members(workspace.id) });
    },
  });
  const list = members.data?.members ?? [];
  const closeDialog = () => setDialog(null);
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
                  <p className="truncate font-medium tabular-nums" title={displayName(member)}>
                    {displayName(member)}
                  </p>
                  <p className="text-xs text-muted-foreground tabular-nums">
                    {member.remark.trim() ? `${member.phone} · ${joined}` : joined}
                  </p>
                </div>
                <RoleBadge role={member.role} />
                {owner && (
                  <Button
                    size="small"
                    variant="ghost"
                    onClick={() => setDialog({ kind: "remark", member })}
                  >
                    {member.remark.trim()
                      ? t("settings.team.editRemark")
                      : t("settings.team.addRemark")}
                  </Button>
                )}
                {owner && member.role !== "owner" && (
                  <Button
                    size="small"
                    variant="ghost"
                    onClick={() => setDialog({ kind: "remove", member })}
                  >
                    {t("settings.team.removeMember")}
                  </Button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {dialog?.kind === "remark" && (
        <RemarkDialog workspace={workspace} member={dialog.member} onClose={closeDialog} />
      )}
      {dialog?.kind === "remove" && (
        <RemoveDialog
          workspace={workspace}
          member={dialog.member}
          onRemoved={onRemoved}
          onClose={closeDialog}
        />
      )}
    </Card>
  );
}

function RemarkDialog({ workspace, member, onClose }: MemberDialogProps) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const [remark, setRemark] = useState(member.remark);
  const key = teamKeys.members(workspace.id);
  return (
    <CallDialog
      title={t("settings.team.remarkTitle")}
      confirm={t("settings.team.saveRemark")}
      busyLabel={t("settings.team.savingRemark")}
      call={() => teamsApi.setRemark(workspace.id, member.userId, normalised(remark))}
      onDone={(saved) => {
        queryClient.setQueryData<{ members: Member[] }>(
          key,
          (data) =>
            data && {
              members: data.members.map((each) => (each.userId === saved.userId ? saved : each)),
            },
        );
        void queryClient.invalidateQueries({ queryKey: key });
      }}
      canConfirm={normalised(remark) !== normalised(member.remark)}
      onClose={onClose}
    >
      <p className="text-muted-foreground">
        {t("settings.team.remarkDesc", { phone: member.phone })}
      </p>
      <Field label={t("settings.team.remarkLabel")}>
        <Input
          data-autofocus
          maxLength={REMARK_LIMIT}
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
  onRemoved,
  onClose,
}: MemberDialogProps & { onRemoved(): void }) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  return (
    <CallDialog
      title={t("settings.team.removeMemberTitle")}
      confirm={t("settings.team.confirmRemoveMember")}
      busyLabel={t("settings.team.removingMember")}
      destructive
      call={() => teamsApi.removeMember(workspace.id, member.userId)}
      onDone={() => {
        onRemoved();
        void queryClient.invalidateQueries({ queryKey: teamKeys.members(workspace.id) });
        void queryClient.invalidateQueries({ queryKey: teamKeys.billing(workspace.id) });
      }}
      onClose={onClose}
    >
      <p>{t("settings.team.removeMemberDesc", { phone: member.phone })}</p>
    </CallDialog>
  );
}
