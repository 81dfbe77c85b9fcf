import { ChevronDown, RefreshCw, ShieldCheck } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import {
  Button,
  Card,
  FeatureHeader,
  FeaturePage,
  SearchInput,
  LoadingLine,
  Menu,
  MenuItem,
  MenuSeparator,
  Notice,
  ReadFailedNotice,
  Spinner,
} from "@/controls";
import { useFeatureDraft } from "@/frame/navigation";
import { reportClientError, reportFailure } from "@/frame/service/reports";
import {
  type ArchiveDeletion,
  type ArchiveScan,
  filterGroups,
  projectGroups,
  searchGroups,
  sizeText,
  sortGroups,
  withoutDeleted,
} from "./archive";
import { ArchiveGroupCard, ConfirmDeletion, type DeleteTarget } from "./ArchiveGroupCard";
import { CleanupEnvironment } from "./CleanupEnvironment";
import {
  cancelCodexCleanup,
  type CleanupProgress,
  deleteCodexArchives,
  onCleanupProgress,
  scanCodexArchives,
} from "./commands";
import { useI18n } from "./texts";

const SORTS = ["size", "recent", "name"] as const;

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
          <MenuItem
            checked={option.value === value}
            description={option.desc}
            onSelect={() => onChange(option.value)}
          >
            {option.label}
          </MenuItem>
        </div>
      ))}
    </Menu>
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
      {scan?.env && <CleanupEnvironment env={scan.env} />}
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
      {loading ? (
        <LoadingLine text={t("cleanup.loading")} />
      ) : scan && scan.totalCount === 0 ? (
        <Card>
          <p className="py-6 text-center text-sm text-muted-foreground">{t("cleanup.empty")}</p>
        </Card>
      ) : scan ? (
        <>
          <div className="flex flex-wrap items-center gap-2">
            <SearchInput
              value={search}
              placeholder={t("cleanup.searchPlaceholder")}
              onChange={setSearch}
            />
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
              <ArchiveGroupCard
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
        <ConfirmDeletion
          target={target}
          onClose={() => setTarget(null)}
          onConfirm={() => void remove(target)}
        />
      )}
    </>
  );
  return embedded ? <div className="space-y-5">{body}</div> : <FeaturePage>{body}</FeaturePage>;
}
