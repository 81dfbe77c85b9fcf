import { useMutation, useQueryClient } from "@tanstack/react-query";
import { ChevronRight, Plus } from "lucide-react";
import { useState } from "react";
import { Badge, Button, Card, Field, Input, ModalDialog, Skeleton } from "@/controls";
import { formatDate } from "@/frame/dates";
import { errorText } from "@/frame/service";
import { normalised, teamsApi, type Workspace } from "./api";
import { addToList } from "./cache";
import { useTeamList } from "./queries";
import { useI18n } from "./texts";

const NAME_LIMIT = 40;

export function RoleBadge({ role }: { role: string }) {
  const { t } = useI18n();
  return role === "owner" ? (
    <Badge tone="primary">{t("settings.team.owner")}</Badge>
  ) : (
    <Badge>{t("settings.team.user")}</Badge>
  );
}

/** The teams one belongs to, and a new one. */
export function TeamWorkspacesCard({ onOpenTeam }: { onOpenTeam(id: string): void }) {
  const { t } = useI18n();
  const list = useTeamList();
  const [creating, setCreating] = useState(false);
  const workspaces = (list.data?.workspaces ?? []) as Workspace[];
  return (
    <Card
      title={t("settings.team.title")}
      description={t("settings.team.desc")}
      actions={
        <Button size="small" variant="outline" icon={Plus} onClick={() => setCreating(true)}>
          {t("settings.team.create")}
        </Button>
      }
    >
      {list.isPending ? (
        <div className="space-y-2">
          <Skeleton className="h-10" />
          <Skeleton className="h-10" />
        </div>
      ) : !list.data ? (
        // Only a list never read is a failure here: one read before stays when reading it again fails.
        <div className="flex items-center justify-between gap-3 text-sm">
          <span className="text-destructive">{errorText(list.error)}</span>
          <Button
            size="small"
            variant="outline"
            disabled={list.isFetching}
            onClick={() => void list.refetch()}
          >
            {t("common.retry")}
          </Button>
        </div>
      ) : workspaces.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t("settings.team.empty")}</p>
      ) : (
        <ul className="divide-y rounded-lg border">
          {workspaces.map((workspace) => (
            <li key={workspace.id}>
              <button
                type="button"
                onClick={() => onOpenTeam(workspace.id)}
                className="flex w-full items-center gap-3 px-4 py-3 text-left hover:bg-accent/60"
              >
                <span className="min-w-0 flex-1">
                  <span className="block truncate font-medium" title={workspace.name}>
                    {workspace.name}
                  </span>
                  {workspace.createdAt && (
                    <span className="block text-xs text-muted-foreground">
                      {t("settings.team.createdAt", { time: formatDate(workspace.createdAt) })}
                    </span>
                  )}
                </span>
                <RoleBadge role={workspace.role} />
                <ChevronRight className="size-4 text-muted-foreground" />
              </button>
            </li>
          ))}
        </ul>
      )}
      {creating && <CreateTeamDialog onClose={() => setCreating(false)} />}
    </Card>
  );
}

function CreateTeamDialog({ onClose }: { onClose(): void }) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const [name, setName] = useState("");
  const create = useMutation({
    mutationFn: () => teamsApi.create(normalised(name)),
    onSuccess: (workspace) => {
      addToList(queryClient, workspace);
      onClose();
    },
  });
  const ready = normalised(name) !== "" && !create.isPending;
  const submit = () => ready && create.mutate();
  return (
    <ModalDialog
      title={t("settings.team.modalTitle")}
      description={t("settings.team.modalDesc")}
      dismissDisabled={create.isPending}
      onClose={onClose}
      actions={
        <>
          <Button variant="outline" disabled={create.isPending} onClick={onClose}>
            {t("common.cancel")}
          </Button>
          <Button disabled={!ready} onClick={submit}>
            {create.isPending ? t("settings.team.creating") : t("settings.team.confirmCreate")}
          </Button>
        </>
      }
    >
      <Field label={t("settings.team.nameLabel")} error={create.error && errorText(create.error)}>
        <Input
          data-autofocus
          maxLength={NAME_LIMIT}
          placeholder={t("settings.team.namePlaceholder")}
          value={name}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => event.key === "Enter" && submit()}
        />
      </Field>
    </ModalDialog>
  );
}
