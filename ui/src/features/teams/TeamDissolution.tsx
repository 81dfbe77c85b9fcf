import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { Button, Card, Field, Input, Notice } from "@/controls";
import { formatYuan } from "@/frame/credits";
import { normalised, teamKeys, teamsApi, type Workspace } from "./api";
import { dropFromList } from "./cache";
import { CallDialog } from "./CallDialog";
import type { useTeamBilling } from "./queries";
import { useI18n } from "./texts";

/** A member leaves the team; its owner dissolves it, naming it to confirm. */
export function DangerCard({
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
  const gone = () => {
    onBack();
    dropFromList(queryClient, workspace.id);
    void queryClient.invalidateQueries({ queryKey: teamKeys.members(workspace.id) });
    void queryClient.invalidateQueries({ queryKey: teamKeys.billing(workspace.id) });
  };
  const close = () => setOpen(false);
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
          disabled={owner && !billing.isSuccess}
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
          call={() => teamsApi.leave(workspace.id)}
          onDone={gone}
          onClose={close}
        >
          <p>{t("settings.team.leaveConfirmDesc", { name: workspace.name })}</p>
        </CallDialog>
      )}
      {open && owner && (
        <DissolveDialog workspace={workspace} billing={billing} onDone={gone} onClose={close} />
      )}
    </Card>
  );
}

function DissolveDialog({
  workspace,
  billing,
  onDone,
  onClose,
}: {
  workspace: Workspace;
  billing: ReturnType<typeof useTeamBilling>;
  onDone(): void;
  onClose(): void;
}) {
  const { t } = useI18n();
  const [confirmName, setConfirmName] = useState("");
  const balance = billing.data?.balance.amountFen ?? 0;
  return (
    <CallDialog
      title={t("settings.team.dissolveTitle")}
      confirm={t("settings.team.confirmDissolve")}
      busyLabel={t("settings.team.dissolving")}
      destructive
      call={() => teamsApi.dissolve(workspace.id, confirmName, balance > 0)}
      onDone={() => {
        setConfirmName("");
        onDone();
      }}
      canConfirm={normalised(confirmName) === normalised(workspace.name) && billing.isSuccess}
      onClose={onClose}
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
  );
}
