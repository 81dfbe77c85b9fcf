import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useFeatureDraft } from "@/frame/navigation";
import { reportFailure } from "@/frame/service/reports";
import { toast } from "@/frame/toast";
import { markRestartNeeded } from "../codex/restartNotice";
import { type Skill, type SkillBackup, skillHubApi } from "./commands";
import { useI18n } from "./texts";

export type Change = "install" | "remove" | "toggle" | "restore" | "deleteBackup";

/** The change under way, and the skill or backup that it is for. */
export interface Running {
  change: Change;
  id: string;
}

interface Callbacks {
  /** Called once a skill is gone into its backup, before the lists are read again. */
  onRemoved(skill: Skill): void;
  /** Called once a backup is deleted, before the backups are read again. */
  onBackupDeleted(): void;
}

/** The changes that the skill hub makes, one at a time, with the failure of the last one. */
export function useSkillChanges({ onRemoved, onBackupDeleted }: Callbacks) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState<Running | null>(null);

  useFeatureDraft(false, running !== null);

  async function settle() {
    await Promise.all([
      queryClient.invalidateQueries({ queryKey: ["skill-hub-status"] }),
      queryClient.invalidateQueries({ queryKey: ["skill-hub-installed"] }),
      queryClient.invalidateQueries({ queryKey: ["skill-hub-backups"] }),
    ]);
    markRestartNeeded();
  }

  const change = useMutation({
    mutationFn: async (job: Running & { run(): Promise<string> }) => job.run(),
    onMutate: (job) => {
      setRunning({ change: job.change, id: job.id });
      toast.clear();
      setError(null);
    },
    onSuccess: (message) => toast.done(message),
    onError: (failure, job) => setError(reportFailure(failure, { path: `skillHub.${job.change}` })),
    onSettled: () => setRunning(null),
  });

  /** `isUpdate` says whether it replaces an older version. */
  const install = (skill: Skill, isUpdate: boolean) =>
    change.mutate({
      change: "install",
      id: skill.id,
      run: async () => {
        await skillHubApi.install(skill);
        await settle();
        return t(isUpdate ? "skillHub.updateDone" : "skillHub.installDone", {
          name: skill.displayName,
        });
      },
    });
  const remove = (skill: Skill) =>
    change.mutate({
      change: "remove",
      id: skill.id,
      run: async () => {
        await skillHubApi.remove(skill.id);
        onRemoved(skill);
        await settle();
        return t("skillHub.removeDone", { name: skill.displayName });
      },
    });
  const toggle = (skill: Skill, enabled: boolean) =>
    change.mutate({
      change: "toggle",
      id: skill.id,
      run: async () => {
        await skillHubApi.setEnabled(skill.id, enabled);
        await settle();
        return t(enabled ? "skillHub.enabledDone" : "skillHub.disabledDone");
      },
    });
  const restore = (backup: SkillBackup) =>
    change.mutate({
      change: "restore",
      id: backup.id,
      run: async () => {
        await skillHubApi.restoreBackup(backup.id);
        await settle();
        return t("skillHub.restoreDone", { name: backup.displayName });
      },
    });
  const deleteBackup = (backup: SkillBackup) =>
    change.mutate({
      change: "deleteBackup",
      id: backup.id,
      run: async () => {
        await skillHubApi.deleteBackup(backup.id);
        onBackupDeleted();
        await queryClient.invalidateQueries({ queryKey: ["skill-hub-backups"] });
        return t("skillHub.backupDeleted");
      },
    });

  return { running, error, setError, install, remove, toggle, restore, deleteBackup };
}
