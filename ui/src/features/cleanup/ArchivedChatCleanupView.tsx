import {
  ChevronDown,
  CircleCheck,
  Folder,
  MoreHorizontal,
  RefreshCw,
  Search,
  ShieldCheck,
  Trash2,
  TriangleAlert,
} from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import {
  Badge,
  Button,
  Card,
  ConfirmDialog,
  FeatureHeader,
  FeaturePage,
  IconButton,
  Input,
  LoadingLine,
  Menu,
  MenuItem,
  MenuSeparator,
  Notice,
  ReadFailedNotice,
  Spinner,
  Tooltip,
  cn,
} from "@/controls";
import { useFeatureDraft } from "@/frame/navigation";
import { reportClientError, reportFailure } from "@/frame/service/reports";
import {
  type ArchiveDeletion,
  type ArchivedSession,
  type ArchiveEnv,
  type ArchiveScan,
  confirmationName,
  dateText,
  filterGroups,
  memoryVerdict,
  projectGroups,
  searchGroups,
  type SessionGroup,
  sizeOf,
  sizeText,
  sortGroups,
  withoutDeleted,
} from "./archive";
import {
  cancelCodexCleanup,
  type CleanupProgress,
  deleteCodexArchives,
  onCleanupProgress,
  scanCodexArchives,
} from "./commands";
import { useI18n } from "./texts";

type T = ReturnType<typeof useI18n>["t"];

interface DeleteTarget {
  scope: "one" | "group";
  label: string;
  items: ArchivedSession[];
}

const SORTS = ["size", "recent", "name"] as const;

function groupLabel(group: SessionGroup, t: T): string {
  if (group.kind === "temporary") return t("cleanup.tempGroup");
  return group.projectName || group.displayCwd || t("cleanup.unknownProject");
}

function EnvRow({ ok, label, value }: { ok: boolean; label: string; value: string }) {
  const Icon = ok ? CircleCheck : TriangleAlert;
  return (
    <li className="flex items-center gap-2 text-xs">
      <Icon className={cn("size-3.5", ok ? "text-success" : "text-warning")} />
      <span className="w-24 text-muted-foreground">{label}</span>
      <span className="min-w-0 truncate">{value}</span>
    </li>
  );
}

function EnvironmentPanel({ env }: { env: ArchiveEnv }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const expanded = open || !env.ready;
  const version = !env.codexVersion
    ? t("cleanup.env.version.unknown")
    : env.versionOk
      ? env.codexVersion
      : `${env.codexVersion} ${t("cleanup.env.version.needs", { min: env.minVersion })}`;
  return (
    <Card>
      <button
        type="button"
        className="flex w-full items-center gap-2 text-left text-sm font-medium"
        aria-expanded={expanded}
        onClick={() => setOpen((value) => !value)}
      >
        {env.ready ? (
          <CircleCheck className="text-success" />
        ) : (
          <TriangleAlert className="text-warning" />
        )}
        <span className="flex-1">
          {env.ready ? t("cleanup.env.ready") : t("cleanup.env.notReady")}
        </span>
        <ChevronDown
          className={cn("text-muted-foreground transition-transform", expanded && "rotate-180")}
        />
      </button>
      {expanded && (
        <ul className="mt-3 space-y-1.5">
          <EnvRow
            ok={!!env.codexBin}
            label={t("cleanup.env.program")}
            value={
              !env.codexBin
                ? t("cleanup.env.program.missing")
                : env.codexBundled
                  ? t("cleanup.env.program.bundled")
                  : t("cleanup.env.program.cli")
            }
          />
          <EnvRow ok={env.versionOk} label={t("cleanup.env.version")} value={version} />
          <EnvRow
            ok={env.archiveReadable}
            label={t("cleanup.env.archive")}
            value={
              env.archiveReadable ? t("cleanup.env.archive.ok") : t("cleanup.env.archive.fail")
            }
          />
          {env.notice && <li className="pt-1 text-xs font-semibold">{env.notice}</li>}
        </ul>
      )}
    </Card>
  );
}

function ChoiceMenu({
  label,
  title,
  options,
  value,
  onChange,
}: {
  label: string;
  title?: string;
  options: { value: string; label: string; desc?: string; separated?: boolean }[];
  value: string;
  onChange(value: string): void;
}) {
  return (
    <Menu
      align="end"
      trigger={
        <Button variant="outline" size="small">
          {label}
          <ChevronDown />
        </Button>
      }
    >
      {title && <div className="px-2.5 py-1.5 text-2xs text-muted-foreground">{title}</div>}
      {options.map((option) => (
        <div key={option.value}>
          {option.separated && <MenuSeparator />}
          <MenuItem checked={option.value === value} onSelect={() => onChange(option.value)}>
            <span title={option.desc}>{option.label}</span>
          </MenuItem>
        </div>
      ))}
    </Menu>
  );
}

function SessionRow({
  session,
  disabled,
  onDelete,
}: {
  session: ArchivedSession;
  disabled: boolean;
  onDelete(): void;
}) {
  const { t } = useI18n();
  const memory =
    session.memory === "pending"
      ? {
          text: t("cleanup.memory.pending"),
          hint: t("cleanup.memory.pending.hint"),
          tone: "warning" as const,
        }
      : session.memory === "merged"
        ? {
            text: t("cleanup.memory.merged"),
            hint: t("cleanup.memory.merged.hint"),
            tone: "success" as const,
          }
        : null;
  return (
    <li className="flex items-center gap-3 py-2">
      <div className="min-w-0 flex-1">
        <p className={cn("truncate", !session.title && "text-muted-foreground")}>
          {session.title || t("cleanup.untitled")}
        </p>
        <p className="flex items-center gap-1.5 text-xs text-muted-foreground">
          <span className="tabular-nums">{dateText(session.lastActiveMs)}</span>
          {memory && (
            <>
              <span aria-hidden>·</span>
              <Tooltip text={memory.hint}>
                <Badge tone={memory.tone} tabIndex={0}>
                  {memory.text}
                </Badge>
              </Tooltip>
            </>
          )}
        </p>
      </div>
      <span className="text-xs tabular-nums text-muted-foreground">{sizeText(session.bytes)}</span>
      <IconButton
        icon={Trash2}
        label={t("cleanup.deleteOne")}
        disabled={disabled}
        onClick={onDelete}
      />
    </li>
  );
}

function GroupCard({
  group,
  disabled,
  onTarget,
}: {
  group: SessionGroup;
  disabled: boolean;
  onTarget(target: DeleteTarget): void;
}) {
  const { t } = useI18n();
  const named = group.kind === "project" && !!group.projectName;
  const heading = named
    ? group.projectName
    : group.kind === "temporary"
      ? t("cleanup.tempGroup")
      : group.displayCwd || t("cleanup.unknownProject");
  const gone = !!group.cwd && group.exists === false && group.kind !== "temporary";
  return (
    <Card>
      <div className="flex items-center gap-2.5">
        <Folder className="shrink-0 text-muted-foreground" />
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <span className="truncate font-medium" title={group.cwd ?? undefined}>
              {heading}
            </span>
            {group.kind === "temporary" && (
              <Tooltip text={t("cleanup.tempDir.hint")}>
                <Badge tabIndex={0}>{t("cleanup.tempDir")}</Badge>
              </Tooltip>
            )}
            {gone && (
              <Tooltip text={t("cleanup.projectGone.hint")}>
                <Badge tone="warning" tabIndex={0}>
                  {t("cleanup.projectGone")}
                </Badge>
              </Tooltip>
            )}
          </div>
          {named && group.displayCwd && (
            <p className="truncate text-xs text-muted-foreground" title={group.cwd ?? undefined}>
              {group.displayCwd}
            </p>
          )}
        </div>
        <span className="text-xs tabular-nums text-muted-foreground">
          {sizeText(group.totalBytes)} · {t("cleanup.nSessions", { n: group.sessions.length })}
        </span>
        <Menu
          align="end"
          trigger={
            <IconButton icon={MoreHorizontal} label={t("cleanup.groupMenu")} disabled={disabled} />
          }
        >
          <MenuItem
            icon={Trash2}
            onSelect={() =>
              onTarget({ scope: "group", label: groupLabel(group, t), items: group.sessions })
            }
          >
            <span className="text-destructive">{t("cleanup.deleteGroup")}</span>
          </MenuItem>
        </Menu>
      </div>
      <ul className="mt-2 divide-y border-t">
        {group.sessions.map((session) => (
          <SessionRow
            key={session.id}
            session={session}
            disabled={disabled}
            onDelete={() =>
              onTarget({
                scope: "one",
                label: session.title || t("cleanup.untitled"),
                items: [session],
              })
            }
          />
        ))}
      </ul>
    </Card>
  );
}

const TONE_CLASS = {
  warn: "text-warning",
  unknown: "text-muted-foreground",
  neutral: "text-foreground/85",
  safe: "text-success",
};

function ConfirmDelete({
  target,
  onClose,
  onConfirm,
}: {
  target: DeleteTarget;
  onClose(): void;
  onConfirm(): void;
}) {
  const { t } = useI18n();
  const name = confirmationName(target.label);
  const size = sizeText(sizeOf(target.items));
  const verdict = memoryVerdict(target.items);
  return (
    <ConfirmDialog
      title={target.scope === "one" ? t("cleanup.confirm.title") : t("cleanup.confirm.titleGroup")}
      confirmLabel={t("cleanup.confirm.ok")}
      destructive
      onClose={onClose}
      onConfirm={onConfirm}
    >
      <div className="space-y-2 text-sm">
        <p>
          {target.scope === "one"
            ? t("cleanup.confirm.bodyOne", { name, size })
            : t("cleanup.confirm.bodyGroup", { name, count: target.items.length, size })}
        </p>
        <p className="text-destructive">{t("cleanup.confirm.irreversible")}</p>
        <p className={TONE_CLASS[verdict.tone]}>{verdict.text}</p>
        <p className="text-xs text-muted-foreground">{t("cleanup.confirm.scope")}</p>
      </div>
    </ConfirmDialog>
  );
}

/** The archived Codex chats by folder, and their deletion through Codex itself. */
export function ArchivedChatCleanupView({ embedded = false }: { embedded?: boolean }) {
  const { t } = useI18n();
  const [scan, setScan] = useState<ArchiveScan | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [target, setTarget] = useState<DeleteTarget | null>(null);
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState("all");
  const [sort, setSort] = useState<string>("size");
  const [deleting, setDeleting] = useState(false);
  const [progress, setProgress] = useState<CleanupProgress | null>(null);
  const [result, setResult] = useState<ArchiveDeletion | null>(null);
  const mounted = useRef(true);
  useFeatureDraft(false, deleting);

  useEffect(() => {
    mounted.current = true;
    const stop = onCleanupProgress(setProgress);
    return () => {
      mounted.current = false;
      stop();
    };
  }, []);

  async function rescan() {
    setLoading(true);
    setError(null);
    try {
      const answer = await scanCodexArchives();
      if (mounted.current) setScan(answer);
    } catch (failure) {
      if (mounted.current) setError(reportFailure(failure, { path: "scan_codex_archives" }));
    } finally {
      if (mounted.current) setLoading(false);
    }
  }
  useEffect(() => void rescan(), []);

  async function remove(chosen: DeleteTarget) {
    setTarget(null);
    setDeleting(true);
    setProgress(null);
    setResult(null);
    setError(null);
    try {
      const answer = await deleteCodexArchives(chosen.items.map((item) => item.id));
      if (!mounted.current) return;
      setResult(answer);
      setScan((current) => current && withoutDeleted(current, answer.deletedIds));
      if (answer.failed) {
        reportClientError({
          kind: "runtime",
          message: "codex cleanup failed",
          detail: answer.failed.detail,
          code: answer.failed.fileGone ? "cleanup_partial_delete" : "cleanup_failed",
        });
      }
    } catch (failure) {
      if (mounted.current) setError(reportFailure(failure, { path: "delete_codex_archives" }));
    } finally {
      if (mounted.current) {
        setDeleting(false);
        setProgress(null);
      }
    }
  }

  const shown = useMemo(
    () => (scan ? sortGroups(searchGroups(filterGroups(scan.projects, filter), search), sort) : []),
    [scan, filter, search, sort],
  );
  const locked = deleting || !scan?.env?.ready;

  const filterOptions = [
    { value: "all", label: t("cleanup.filter.all") },
    ...projectGroups(scan?.projects ?? []).map((group, index) => ({
      value: `p:${group.cwd}`,
      label: group.projectName || group.displayCwd || "",
      separated: index === 0,
    })),
    {
      value: "k:temporary",
      label: t("cleanup.kind.temporary"),
      desc: t("cleanup.kind.temporary.desc"),
      separated: true,
    },
    { value: "k:folder", label: t("cleanup.kind.folder"), desc: t("cleanup.kind.folder.desc") },
  ];
  const filterLabel = filter.startsWith("p:")
    ? (() => {
        const group = scan?.projects.find((g) => g.kind === "project" && g.cwd === filter.slice(2));
        return group?.projectName || group?.displayCwd || filter.slice(2);
      })()
    : filter === "k:temporary"
      ? t("cleanup.kind.temporary")
      : filter === "k:folder"
        ? t("cleanup.kind.folder")
        : t("cleanup.filter.all");
  const sortLabel = (value: string) => t(`cleanup.sort.${value as (typeof SORTS)[number]}`);

  const header = (
    <FeatureHeader
      back={!embedded}
      title={embedded ? "" : t("cleanup.title")}
      description={
        <span className="inline-flex items-center gap-1.5">
          <ShieldCheck className="text-success" />
          {t("cleanup.subtitle")}
        </span>
      }
      actions={
        <Button
          variant="outline"
          icon={RefreshCw}
          busy={loading}
          disabled={loading || deleting}
          onClick={() => void rescan()}
        >
          {t("cleanup.refresh")}
        </Button>
      }
    />
  );

  const body = (
    <>
      {header}
      {scan?.env && <EnvironmentPanel env={scan.env} />}
      {error &&
        (scan ? (
          <Notice>{error}</Notice>
        ) : (
          <ReadFailedNotice message={error} onRetry={() => void rescan()} />
        ))}
      {result && !result.failed && (
        <Notice tone={result.cancelled ? "neutral" : "success"}>
          {t(result.cancelled ? "cleanup.cancelledSummary" : "cleanup.doneSummary", {
            count: result.deleted,
            size: sizeText(result.freedBytes),
          })}
        </Notice>
      )}
      {result?.failed && (
        <Notice>
          {result.failed.message}
          {result.deleted > 0 &&
            `\n${t("cleanup.partialNote", { count: result.deleted, size: sizeText(result.freedBytes) })}`}
        </Notice>
      )}
      {loading && !scan ? (
        <LoadingLine text={t("cleanup.loading")} />
      ) : scan && scan.totalCount === 0 ? (
        <Card>
          <p className="py-6 text-center text-sm text-muted-foreground">{t("cleanup.empty")}</p>
        </Card>
      ) : scan ? (
        <>
          <div className="flex flex-wrap items-center gap-2">
            <div className="relative min-w-48 flex-1">
              <Search className="pointer-events-none absolute left-2.5 top-1/2 size-3.5 -translate-y-1/2 text-muted-foreground" />
              <Input
                size="sm"
                className="pl-8"
                value={search}
                placeholder={t("cleanup.searchPlaceholder")}
                aria-label={t("cleanup.searchPlaceholder")}
                onChange={(event) => setSearch(event.target.value)}
              />
            </div>
            <ChoiceMenu
              label={sortLabel(sort)}
              title={t("cleanup.sort.title")}
              options={SORTS.map((value) => ({ value, label: sortLabel(value) }))}
              value={sort}
              onChange={setSort}
            />
            <ChoiceMenu
              label={filterLabel}
              options={filterOptions}
              value={filter}
              onChange={setFilter}
            />
          </div>
          <p className="text-xs text-muted-foreground">
            {t("cleanup.overview", { count: scan.totalCount, size: sizeText(scan.totalBytes) })}
          </p>
          {shown.length ? (
            shown.map((group) => (
              <GroupCard
                key={group.cwd ?? `kind:${group.kind}`}
                group={group}
                disabled={locked}
                onTarget={setTarget}
              />
            ))
          ) : (
            <p className="py-6 text-center text-sm text-muted-foreground">{t("cleanup.noMatch")}</p>
          )}
        </>
      ) : null}
      {deleting && (
        <div className="sticky bottom-4 flex items-center gap-3 rounded-lg border bg-card px-4 py-3 shadow-surface">
          <Spinner />
          <span className="flex-1 text-sm tabular-nums">
            {progress
              ? t("cleanup.progress", { done: progress.done, total: progress.total })
              : t("cleanup.loading")}
          </span>
          <Button variant="outline" size="small" onClick={() => void cancelCodexCleanup()}>
            {t("cleanup.cancel")}
          </Button>
        </div>
      )}
      {target && (
        <ConfirmDelete
          target={target}
          onClose={() => setTarget(null)}
          onConfirm={() => void remove(target)}
        />
      )}
    </>
  );
  return embedded ? <div className="space-y-5">{body}</div> : <FeaturePage>{body}</FeaturePage>;
}
