import { BadgeCheck, Puzzle, Star, Trash2, Download } from "lucide-react";
import { useState } from "react";
import { Badge, Button, IconButton, Switch, cn } from "@/controls";
import type { Category, InstalledEntry, Skill, SkillState } from "./commands";
import { formatPopularity, installAction, publisherLine, STATE_VIEWS } from "./rules";
import { useI18n } from "./texts";

/** Icon addresses that failed to load: no card or dialog asks for them again. */
const failedIcons = new Set<string>();

/** The icon, or a generic mark once its address has failed to load. */
export function SkillIcon({ skill, large }: { skill: Skill; large?: boolean }) {
  const [, setFailed] = useState<string | null>(null);
  const size = large ? "size-12" : "size-10";
  const url = skill.iconUrl;
  if (!url || failedIcons.has(url)) {
    return (
      <span className={cn("grid shrink-0 place-items-center rounded-lg bg-primary/10", size)}>
        <Puzzle className="size-5 text-primary" />
      </span>
    );
  }
  return (
    <img
      src={url}
      alt=""
      loading="lazy"
      referrerPolicy="no-referrer"
      onError={() => {
        failedIcons.add(url);
        setFailed(url);
      }}
      className={cn("shrink-0 rounded-lg object-cover", size)}
    />
  );
}

export function StateBadge({ state }: { state: SkillState | undefined }) {
  const { t } = useI18n();
  const badge = state && STATE_VIEWS[state].badge;
  return badge ? <Badge tone={badge.tone}>{t(badge.text)}</Badge> : null;
}

export function VerifiedMark() {
  const { t } = useI18n();
  return (
    <BadgeCheck
      role="img"
      aria-label={t("skillHub.publisherVerified")}
      className="size-3.5 shrink-0 text-primary"
    />
  );
}

export function PublisherLine({ skill }: { skill: Skill }) {
  return (
    <p className="flex min-w-0 items-center gap-1 text-xs text-muted-foreground">
      <span className="truncate" title={publisherLine(skill)}>
        {publisherLine(skill)}
      </span>
      {skill.publisherVerified && <VerifiedMark />}
    </p>
  );
}

/** The category's name for a skill of the catalogue, else whether we manage it. */
export function useOriginText(
  skill: Skill,
  categories: readonly Category[],
  entry?: InstalledEntry,
) {
  const { t } = useI18n();
  if (!skill.source) return entry?.managed ? t("skillHub.localManaged") : t("skillHub.localOther");
  if (skill.category === "all") return t("skillHub.category.all");
  if (!skill.category) return t("skillHub.category.other");
  return categories.find((category) => category.key === skill.category)?.name ?? skill.category;
}

interface InstallButtonProps {
  skill: Skill;
  state: SkillState | undefined;
  installing: boolean;
  disabled: boolean;
  onInstall(): void;
}

export function InstallButton({
  skill,
  state,
  installing,
  disabled,
  onInstall,
}: InstallButtonProps) {
  const { t } = useI18n();
  const action = installAction(skill, state);
  if (action.kind === "none") return null;
  if (action.kind === "unsupported") {
    return (
      <span className="text-xs text-muted-foreground">{t("skillHub.unsupportedIdentity")}</span>
    );
  }
  const label = action.update
    ? t(installing ? "skillHub.updating" : "skillHub.update")
    : t(installing ? "skillHub.installing" : "skillHub.install");
  return (
    <Button
      size="small"
      variant={action.update ? "default" : "outline"}
      icon={Download}
      busy={installing}
      disabled={disabled}
      onClick={(event) => {
        event.stopPropagation();
        onInstall();
      }}
    >
      {label}
    </Button>
  );
}

interface SkillCardProps {
  skill: Skill;
  state: SkillState | undefined;
  entry: InstalledEntry | undefined;
  categories: readonly Category[];
  /** On the installed tab, the card has the enable switch. */
  installedTab: boolean;
  removable: boolean;
  installing: boolean;
  changing: boolean;
  installOrRemoveRunning: boolean;
  onOpen(): void;
  onInstall(): void;
  onRemove(): void;
  onToggle(enabled: boolean): void;
}

export function SkillCard(props: SkillCardProps) {
  const { t } = useI18n();
  const { skill, state, entry } = props;
  const hint = state && STATE_VIEWS[state].hint;
  const origin = useOriginText(skill, props.categories, entry);
  return (
    <div
      role="button"
      tabIndex={0}
      onClick={props.onOpen}
      onKeyDown={(event) => {
        if (event.target === event.currentTarget && (event.key === "Enter" || event.key === " ")) {
          event.preventDefault();
          props.onOpen();
        }
      }}
      data-skill={skill.id}
      className="flex cursor-pointer flex-col gap-3 rounded-xl border bg-card p-4 text-left shadow-surface transition-colors hover:border-primary/40"
    >
      <div className="flex items-start gap-3">
        <SkillIcon skill={skill} />
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <p className="truncate font-medium" title={skill.displayName}>
              {skill.displayName}
            </p>
            <StateBadge state={state} />
          </div>
          <PublisherLine skill={skill} />
        </div>
      </div>
      {skill.requiresApiKey && (
        <Badge tone="info" className="self-start">
          {t("skillHub.requiresApiKey")}
        </Badge>
      )}
      <p className="line-clamp-2 min-h-10 text-xs text-muted-foreground">
        {skill.summary || t("skillHub.noSummary")}
      </p>
      {hint && <p className="text-xs text-warning">{t(hint)}</p>}
      <div className="mt-auto flex items-center gap-2 text-xs text-muted-foreground">
        <span className="truncate" title={origin}>
          {origin}
        </span>
        {skill.source && (
          <span className="flex shrink-0 items-center gap-2 tabular-nums">
            <span className="flex items-center gap-0.5">
              <Download className="size-3" />
              {formatPopularity(skill.downloads)}
            </span>
            <span className="flex items-center gap-0.5">
              <Star className="size-3" />
              {formatPopularity(skill.stars)}
            </span>
          </span>
        )}
        <span className="flex-1" />
        {props.installedTab && entry && (
          <span onClick={(event) => event.stopPropagation()}>
            <Switch
              checked={entry.enabled}
              disabled={props.changing}
              aria-label={t(entry.enabled ? "skillHub.disable" : "skillHub.enable")}
              onChange={props.onToggle}
            />
          </span>
        )}
        {props.removable && (
          <IconButton
            icon={Trash2}
            label={t("skillHub.remove")}
            disabled={props.installOrRemoveRunning}
            onClick={(event) => {
              event.stopPropagation();
              props.onRemove();
            }}
          />
        )}
        <InstallButton
          skill={skill}
          state={state}
          installing={props.installing}
          disabled={props.changing}
          onInstall={props.onInstall}
        />
      </div>
    </div>
  );
}
