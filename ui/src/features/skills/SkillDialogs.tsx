import { useQuery } from "@tanstack/react-query";
import { ExternalLink, Trash2 } from "lucide-react";
import { Badge, Button, ConfirmDialog, ModalDialog, Notice, Skeleton, Switch } from "@/controls";
import { openExternalUrl } from "@/frame/externalUrl";
import {
  type Category,
  type InstalledEntry,
  type Skill,
  type SkillBackup,
  type SkillStatus,
  skillHubApi,
} from "./commands";
import {
  InstallButton,
  PublisherLine,
  SkillIcon,
  StateBadge,
  useOriginText,
  VerifiedMark,
} from "./SkillCard";
import { canRemove, formatPopularity, formatSize, sourceText, STATE_VIEWS } from "./rules";
import { type Running } from "./useSkillChanges";
import { useI18n } from "./texts";

interface ConfirmProps {
  running: Running | null;
  error: string | null;
  onConfirm(): void;
  onClose(): void;
}

/** Asks before a skill is removed into a backup. */
export function RemoveSkillDialog({ skill, running, ...props }: ConfirmProps & { skill: Skill }) {
  const { t } = useI18n();
  return (
    <ConfirmDialog
      title={t("skillHub.removeTitle", { name: skill.displayName })}
      description={t("skillHub.removeDesc")}
      confirmLabel={t("skillHub.remove")}
      busyLabel={t("skillHub.removing")}
      destructive
      busy={running?.change === "remove"}
      {...props}
    />
  );
}

/** Asks before a backup is deleted for good. */
export function DeleteBackupDialog({
  backup,
  running,
  ...props
}: ConfirmProps & { backup: SkillBackup }) {
  const { t } = useI18n();
  return (
    <ConfirmDialog
      title={t("skillHub.deleteBackupTitle", { name: backup.displayName })}
      confirmLabel={t("skillHub.deleteBackup")}
      destructive
      busy={running?.change === "deleteBackup"}
      {...props}
    >
      {/* Which backup first, then what deleting it means. */}
      <p className="text-sm text-muted-foreground">
        {t("skillHub.backupVersion", { version: backup.version })}
      </p>
      <p className="text-sm">{t("skillHub.deleteBackupDesc")}</p>
    </ConfirmDialog>
  );
}

interface SkillDetailsProps {
  skill: Skill;
  status: SkillStatus | undefined;
  entry: InstalledEntry | undefined;
  categories: readonly Category[];
  error: string | null;
  running: Running | null;
  onClose(): void;
  onInstall(): void;
  onRemove(): void;
  onToggle(enabled: boolean): void;
}

export function SkillDetails({
  skill,
  status,
  entry,
  categories,
  error,
  running,
  ...act
}: SkillDetailsProps) {
  const { t } = useI18n();
  const state = status?.state;
  const hint = state && STATE_VIEWS[state].hint;
  const origin = useOriginText(skill, categories, entry);
  const info = useQuery({
    queryKey: ["skill-hub-package-info", skill.id, skill.version],
    queryFn: () => skillHubApi.packageInfo(skill),
    enabled: skill.installable && !!skill.version,
  });
  const busy = running !== null;
  return (
    <ModalDialog
      ariaLabel={skill.displayName}
      width="medium"
      dismissDisabled={busy}
      onClose={act.onClose}
      actions={
        <>
          {skill.homepage && (
            <Button
              variant="ghost"
              icon={ExternalLink}
              onClick={() => void openExternalUrl(skill.homepage ?? "")}
            >
              {t("skillHub.viewOnSkillHub")}
            </Button>
          )}
          <span className="flex-1" />
          {entry && (
            <span className="flex items-center gap-2 text-xs text-muted-foreground">
              {t(entry.enabled ? "skillHub.enabled" : "skillHub.disabled")}
              <Switch
                checked={entry.enabled}
                disabled={busy}
                aria-label={t(entry.enabled ? "skillHub.disable" : "skillHub.enable")}
                onChange={act.onToggle}
              />
            </span>
          )}
          {canRemove(state, entry) && (
            <Button
              variant="outline"
              icon={Trash2}
              disabled={running?.change === "install" || running?.change === "remove"}
              onClick={act.onRemove}
            >
              {t("skillHub.remove")}
            </Button>
          )}
          <InstallButton
            skill={skill}
            state={state}
            installing={running?.change === "install" && running.id === skill.id}
            disabled={busy}
            onInstall={act.onInstall}
          />
        </>
      }
    >
      <div className="space-y-4 text-sm">
        <div className="flex items-start gap-3">
          <SkillIcon skill={skill} large />
          <div className="min-w-0 flex-1">
            <div className="flex items-center gap-2">
              <h2 className="truncate text-base font-semibold">{skill.displayName}</h2>
              <StateBadge state={state} />
            </div>
            <PublisherLine skill={skill} />
            <p className="text-xs text-muted-foreground">
              {origin}
              {skill.version && ` · ${t("skillHub.version", { version: skill.version })}`}
            </p>
          </div>
        </div>
        <p className="text-foreground/85">{skill.summary || t("skillHub.noSummary")}</p>
        {hint && <p className="text-xs text-warning">{t(hint)}</p>}
        {skill.source && (
          <div className="grid gap-3 sm:grid-cols-2">
            <div>
              <p className="text-xs text-muted-foreground">{t("skillHub.publisher")}</p>
              <p className="flex items-center gap-1">
                {skill.publisherName || t("skillHub.publisherUnknown")}
                {skill.publisherVerified && <VerifiedMark />}
              </p>
              <p className="text-xs text-muted-foreground">{t(sourceText(skill.source))}</p>
            </div>
            <div>
              <p className="text-xs text-muted-foreground">{t("skillHub.popularity")}</p>
              <p className="flex flex-wrap gap-x-3 text-xs tabular-nums">
                <span>{t("skillHub.downloads", { count: formatPopularity(skill.downloads) })}</span>
                <span>{t("skillHub.installs", { count: formatPopularity(skill.installs) })}</span>
                <span>{t("skillHub.stars", { count: formatPopularity(skill.stars) })}</span>
              </p>
            </div>
          </div>
        )}
        {skill.source && skill.subcategories.length > 0 && (
          <div>
            <p className="text-xs text-muted-foreground">{t("skillHub.subcategories")}</p>
            <div className="mt-1 flex flex-wrap gap-1">
              {skill.subcategories.map((sub) => (
                <Badge key={sub.key}>{sub.name}</Badge>
              ))}
            </div>
          </div>
        )}
        {skill.source && skill.requiresApiKey && (
          <Notice tone="warning">{t("skillHub.apiKeyHint")}</Notice>
        )}
        {skill.installable && (
          <div>
            <p className="text-xs text-muted-foreground">{t("skillHub.packageInfo")}</p>
            {info.isLoading ? (
              <Skeleton className="mt-1 h-5 w-48" />
            ) : info.data ? (
              <div className="mt-1 flex flex-wrap gap-1">
                <Badge>
                  {t("skillHub.packageFiles", {
                    count: info.data.fileCount,
                    size: formatSize(info.data.totalBytes),
                  })}
                </Badge>
                {info.data.hasScripts && (
                  <Badge tone="warning">{t("skillHub.packageScripts")}</Badge>
                )}
                {info.data.hasAssets && <Badge>{t("skillHub.packageAssets")}</Badge>}
                {info.data.hasDependencies === true && (
                  <Badge>{t("skillHub.packageDependencies")}</Badge>
                )}
                {info.data.signed && <Badge tone="success">{t("skillHub.packageSigned")}</Badge>}
              </div>
            ) : (
              <p className="mt-1 text-xs text-muted-foreground">
                {t("skillHub.packageInfoUnavailable")}
              </p>
            )}
          </div>
        )}
        {error && <Notice>{error}</Notice>}
      </div>
    </ModalDialog>
  );
}
