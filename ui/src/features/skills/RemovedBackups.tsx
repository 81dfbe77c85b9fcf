import { Trash2 } from "lucide-react";
import { Button, IconButton } from "@/controls";
import type { SkillBackup } from "./commands";
import { useI18n } from "./texts";
import type { Running } from "./useSkillChanges";

interface RemovedBackupsProps {
  backups: readonly SkillBackup[];
  running: Running | null;
  onRestore(backup: SkillBackup): void;
  onDelete(backup: SkillBackup): void;
}

/** The backups of removed skills, under the installed list, each to restore or delete. */
export function RemovedBackups({ backups, running, onRestore, onDelete }: RemovedBackupsProps) {
  const { t } = useI18n();
  const busy = running !== null;
  return (
    <section className="space-y-2">
      <h2 className="text-sm font-medium">{t("skillHub.backupsTitle")}</h2>
      <ul className="divide-y rounded-xl border bg-card">
        {backups.map((backup) => (
          <li key={backup.id} className="flex items-center gap-3 px-4 py-2.5">
            <span className="min-w-0 flex-1 truncate">{backup.displayName}</span>
            <span className="text-xs text-muted-foreground">
              {t("skillHub.backupVersion", { version: backup.version })}
            </span>
            <Button
              size="small"
              variant="outline"
              busy={running?.change === "restore" && running.id === backup.id}
              disabled={busy}
              onClick={() => onRestore(backup)}
            >
              {t("skillHub.restore")}
            </Button>
            <IconButton
              icon={Trash2}
              label={t("skillHub.deleteBackup")}
              disabled={busy}
              onClick={() => onDelete(backup)}
            />
          </li>
        ))}
      </ul>
    </section>
  );
}
