import { useMutation, useQueryClient } from "@tanstack/react-query";
import { ArrowLeft } from "lucide-react";
import { useState } from "react";
import { Button, Card, Field, FeaturePage, Input, Notice, Skeleton } from "@/controls";
import { formatDate } from "@/frame/dates";
import { errorText } from "@/frame/service";
import { normalised, teamsApi, type Workspace } from "./api";
import { replaceInList } from "./cache";
import { useTeamBilling, useTeamList } from "./queries";
import { DangerCard } from "./TeamDissolution";
import { MembersCard } from "./TeamMembers";
import { type SeatChoices, TeamSeatsCard } from "./TeamSeatsCard";
import { RoleBadge } from "./TeamWorkspacesCard";
import { useI18n } from "./texts";

const NAME_LIMIT = 40;

/** One team: its name, members, seats and wallet, and leaving or dissolving it. */
export function TeamWorkspaceView({
  workspaceId,
  onBack,
}: {
  workspaceId: string | null;
  onBack(): void;
}) {
  const { t } = useI18n();
  // A list read before stays on show when reading it again fails.
  const list = useTeamList();
  const workspace = (list.data?.workspaces as Workspace[] | undefined)?.find(
    ({ id }) => id === workspaceId,
  );
  const back = (
    <Button variant="ghost" size="small" icon={ArrowLeft} onClick={onBack} className="-ml-2 px-2">
      {t("settings.team.back")}
    </Button>
  );
  if (!workspace) {
    return (
      <FeaturePage>
        {back}
        {list.isPending ? (
          <Skeleton className="h-40" />
        ) : (
          <Notice>{list.data ? t("settings.team.notFound") : errorText(list.error)}</Notice>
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
  // Cleared by every change of the seats or the members.
  const [choices, setChoices] = useState<SeatChoices>({});
  return (
    <>
      <TeamHead workspace={workspace} owner={owner} />
      <MembersCard workspace={workspace} owner={owner} onRemoved={() => setChoices({})} />
      {owner && <TeamSeatsCard workspace={workspace} choices={choices} onChoose={setChoices} />}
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
  const changed = normalised(name) !== "" && normalised(name) !== normalised(workspace.name);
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
