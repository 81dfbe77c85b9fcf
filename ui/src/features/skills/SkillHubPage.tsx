import { keepPreviousData, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { ExternalLink, Search, Trash2 } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import {
  Badge,
  Button,
  ConfirmDialog,
  EmptyState,
  FeatureHeader,
  FeaturePage,
  IconButton,
  Input,
  ModalDialog,
  Notice,
  ReadFailedNotice,
  Segmented,
  Select,
  Skeleton,
  Switch,
  Tabs,
} from "@/controls";
import { product } from "@/frame/bridge";
import { openExternalUrl } from "@/frame/externalUrl";
import { useFeatureDraft } from "@/frame/navigation";
import { reportFailure } from "@/frame/service/reports";
import { toast } from "@/frame/toast";
import { markRestartNeeded } from "../codex/restartNotice";
import {
  type ApiKeyFilter,
  type CatalogQuery,
  type Category,
  type InstalledEntry,
  type Skill,
  type SkillBackup,
  type SkillStatus,
  SORT_KEYS,
  type SortKey,
  type SourceFilter,
  skillHubApi,
} from "./commands";
import {
  InstallButton,
  PublisherLine,
  SkillCard,
  SkillIcon,
  StateBadge,
  useOriginText,
} from "./SkillCard";
import {
  canRemove,
  filterInstalled,
  formatCatalogCount,
  formatPopularity,
  formatSize,
  PAGE_SIZE,
  pageCount,
  SEARCH_DELAY_MS,
  sortForCategory,
  sourceText,
  STATE_VIEWS,
  statusKey,
} from "./rules";
import { useI18n } from "./texts";

type Tab = "market" | "installed";
type Change = "install" | "remove" | "toggle" | "restore" | "deleteBackup";

/** The text of the search field, and the same text once typing has paused. */
function useDebounced(text: string) {
  const [settled, setSettled] = useState(text);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(text), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text]);
  return settled;
}

export function SkillHubPage() {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const [tab, setTab] = useState<Tab>("market");
  const [search, setSearch] = useState("");
  const keyword = useDebounced(search.trim());
  const [category, setCategory] = useState("all");
  const [source, setSource] = useState<SourceFilter>("all");
  const [apiKey, setApiKey] = useState<ApiKeyFilter>("all");
  const [sort, setSort] = useState<SortKey>("score");
  const [page, setPage] = useState(1);
  const [openSkill, setOpenSkill] = useState<Skill | null>(null);
  const [removing, setRemoving] = useState<Skill | null>(null);
  const [deleting, setDeleting] = useState<SkillBackup | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState<{ change: Change; id: string } | null>(null);

  useEffect(() => setError(null), [openSkill, removing, deleting]);

  const market = tab === "market";
  const categories = useQuery({
    queryKey: ["skill-hub-categories"],
    queryFn: skillHubApi.categories,
    enabled: market,
  });
  const query: CatalogQuery = {
    keyword: keyword || undefined,
    category: category === "all" ? undefined : category,
    source: source === "all" ? undefined : source,
    apiKey: apiKey === "all" ? undefined : apiKey,
    sortBy: sort,
    page,
    pageSize: PAGE_SIZE,
  };
  const catalog = useQuery({
    queryKey: ["skill-hub-catalog", keyword, category, source, apiKey, sort, page],
    queryFn: () => skillHubApi.catalog(query),
    enabled: market,
    placeholderData: keepPreviousData,
  });
  const installed = useQuery({ queryKey: ["skill-hub-installed"], queryFn: skillHubApi.installed });
  const backups = useQuery({ queryKey: ["skill-hub-backups"], queryFn: skillHubApi.backups });
  const shown = useMemo(() => catalog.data?.skills ?? [], [catalog.data]);
  const statuses = useQuery({
    queryKey: ["skill-hub-status", statusKey(shown)],
    queryFn: () => skillHubApi.status(shown),
    enabled: market && shown.some((skill) => skill.installable),
  });

  const entries = useMemo(() => installed.data ?? [], [installed.data]);
  const statusById = useMemo(() => {
    const map = new Map<string, SkillStatus>();
    for (const entry of entries) map.set(entry.skill.id, entry.status);
    for (const status of statuses.data ?? []) map.set(status.id, status);
    return map;
  }, [entries, statuses.data]);
  const entryById = useMemo(
    () => new Map(entries.map((entry) => [entry.skill.id, entry] as const)),
    [entries],
  );
  const categoryList: Category[] = categories.data ?? [];

  useFeatureDraft(false, running !== null);

  const busy = running !== null;
  const installOrRemove = running?.change === "install" || running?.change === "remove";

  async function settle() {
    await Promise.all([
      queryClient.invalidateQueries({ queryKey: ["skill-hub-status"] }),
      queryClient.invalidateQueries({ queryKey: ["skill-hub-installed"] }),
      queryClient.invalidateQueries({ queryKey: ["skill-hub-backups"] }),
    ]);
    markRestartNeeded();
  }

  const change = useMutation({
    mutationFn: async (job: { change: Change; id: string; run(): Promise<string> }) => job.run(),
    onMutate: (job) => {
      setRunning({ change: job.change, id: job.id });
      toast.clear();
      setError(null);
    },
    onSuccess: (message) => toast.done(message),
    onError: (failure, job) => setError(reportFailure(failure, { path: `skillHub.${job.change}` })),
    onSettled: () => setRunning(null),
  });

  const install = (skill: Skill) => {
    const wasUpdate = statusById.get(skill.id)?.state === "update_available";
    change.mutate({
      change: "install",
      id: skill.id,
      run: async () => {
        await skillHubApi.install(skill);
        await settle();
        return t(wasUpdate ? "skillHub.updateDone" : "skillHub.installDone", {
          name: skill.displayName,
        });
      },
    });
  };
  const remove = (skill: Skill) =>
    change.mutate({
      change: "remove",
      id: skill.id,
      run: async () => {
        await skillHubApi.remove(skill.id);
        setRemoving(null);
        setOpenSkill((open) => (open?.id === skill.id ? null : open));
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
        setDeleting(null);
        await queryClient.invalidateQueries({ queryKey: ["skill-hub-backups"] });
        return t("skillHub.backupDeleted");
      },
    });

  const retry = () => {
    void categories.refetch();
    void catalog.refetch();
    void installed.refetch();
    void backups.refetch();
    void queryClient.invalidateQueries({ queryKey: ["skill-hub-status"] });
  };

  const fetchingPage = catalog.isFetching && (catalog.isPlaceholderData || !catalog.data);
  const loading = market
    ? catalog.isPending ||
      catalog.isPlaceholderData ||
      categories.isPending ||
      (shown.length > 0 && statuses.isLoading)
    : installed.isPending || backups.isPending;
  const failure = market
    ? catalog.isError || categories.isError || statuses.isError
    : installed.isError || backups.isError;
  const failureText =
    !market || statuses.isError ? t("skillHub.statusFailed") : t("skillHub.loadFailed");
  const list: Skill[] = market
    ? shown
    : filterInstalled(entries, search).map((entry) => entry.skill);
  const removed = (backups.data ?? []).filter((backup) => backup.reason === "removed");
  const dialogOpen = !!openSkill || !!removing || !!deleting;

  return (
    <FeaturePage wide>
      <FeatureHeader
        title={t("skillHub.title")}
        description={
          <span className="flex flex-wrap items-center gap-1">
            {t("skillHub.subtitle")}
            {fetchingPage ? (
              <Skeleton className="h-3 w-20" />
            ) : (
              <span>
                {t("skillHub.catalogCount", {
                  count: catalog.isError ? "-" : formatCatalogCount(catalog.data?.total),
                })}
              </span>
            )}
          </span>
        }
      />
      <p className="text-xs text-muted-foreground">
        {t("skillHub.reviewDisclosurePrefix")}
        <Button
          variant="link"
          className="mx-1 text-xs"
          onClick={() => void openExternalUrl(product.skillHub.siteUrl)}
        >
          SkillHub
        </Button>
        {t("skillHub.reviewDisclosureSuffix")}
      </p>
      {error && !dialogOpen && <Notice>{error}</Notice>}

      <div className="flex flex-wrap items-center justify-between gap-3">
        <Tabs
          value={tab}
          onChange={(next) => setTab(next)}
          aria-label={t("skillHub.title")}
          options={[
            { value: "market", label: t("skillHub.tab.market") },
            { value: "installed", label: `${t("skillHub.tab.installed")} ${entries.length}` },
          ]}
        >
          {null}
        </Tabs>
        <div className="relative w-64">
          <Search className="pointer-events-none absolute left-2.5 top-2.5 size-4 text-muted-foreground" />
          <Input
            value={search}
            placeholder={t("skillHub.search")}
            aria-label={t("skillHub.search")}
            className="pl-8"
            onChange={(event) => {
              setSearch(event.target.value);
              setPage(1);
            }}
          />
        </div>
      </div>

      {market && (
        <div className="flex flex-wrap items-center gap-2">
          <Segmented
            value={sort}
            aria-label={t("skillHub.sort.label")}
            options={SORT_KEYS.map((key) => ({ value: key, label: t(`skillHub.sort.${key}`) }))}
            onChange={(next) => {
              setSort(next);
              setPage(1);
            }}
          />
          <span className="flex-1" />
          <Select
            size="sm"
            className="w-36"
            value={source}
            aria-label={t("skillHub.filter.source.label")}
            options={[
              { value: "all", label: t("skillHub.filter.source.all") },
              { value: "openshelf", label: t("skillHub.filter.source.clawhub") },
              { value: "community", label: t("skillHub.filter.source.community") },
            ]}
            onChange={(next) => {
              setSource(next);
              setPage(1);
            }}
          />
          <Select
            size="sm"
            className="w-36"
            value={category}
            aria-label={t("skillHub.filter.category.label")}
            options={[
              { value: "all", label: t("skillHub.filter.category.all") },
              ...categoryList.map((entry) => ({ value: entry.key, label: entry.name })),
            ]}
            onChange={(next) => {
              setCategory(next);
              setSort((current) => sortForCategory(next, current));
              setPage(1);
            }}
          />
          <Select
            size="sm"
            className="w-36"
            value={apiKey}
            aria-label={t("skillHub.filter.apiKey.label")}
            options={[
              { value: "all", label: t("skillHub.filter.apiKey.all") },
              { value: "required", label: t("skillHub.filter.apiKey.required") },
              { value: "none", label: t("skillHub.filter.apiKey.none") },
            ]}
            onChange={(next) => {
              setApiKey(next);
              setPage(1);
            }}
          />
        </div>
      )}

      {loading ? (
        <div className="grid gap-4 sm:grid-cols-2 lg:grid-cols-3">
          {Array.from({ length: 6 }, (_, index) => (
            <Skeleton key={index} className="h-40 rounded-xl" />
          ))}
        </div>
      ) : failure ? (
        <ReadFailedNotice message={failureText} onRetry={retry} />
      ) : list.length === 0 ? (
        market ? (
          <EmptyState title={t("skillHub.emptyMarket")} />
        ) : (
          <EmptyState
            title={t("skillHub.emptyInstalled")}
            description={t("skillHub.emptyInstalledHint")}
          />
        )
      ) : (
        <div className="grid gap-4 sm:grid-cols-2 lg:grid-cols-3">
          {list.map((skill) => {
            const state = statusById.get(skill.id)?.state;
            const entry = entryById.get(skill.id);
            return (
              <SkillCard
                key={skill.id}
                skill={skill}
                state={state}
                entry={entry}
                categories={categoryList}
                installedTab={!market}
                removable={canRemove(state, entry)}
                installing={running?.change === "install" && running.id === skill.id}
                changing={busy}
                installOrRemoveRunning={installOrRemove}
                onOpen={() => setOpenSkill(skill)}
                onInstall={() => install(skill)}
                onRemove={() => setRemoving(skill)}
                onToggle={(enabled) => toggle(skill, enabled)}
              />
            );
          })}
        </div>
      )}

      {!market && removed.length > 0 && (
        <section className="space-y-2">
          <h2 className="text-sm font-medium">{t("skillHub.backupsTitle")}</h2>
          <ul className="divide-y rounded-xl border bg-card">
            {removed.map((backup) => (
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
                  onClick={() => restore(backup)}
                >
                  {t("skillHub.restore")}
                </Button>
                <IconButton
                  icon={Trash2}
                  label={t("skillHub.deleteBackup")}
                  disabled={busy}
                  onClick={() => setDeleting(backup)}
                />
              </li>
            ))}
          </ul>
        </section>
      )}

      {market && !failure && (catalog.data?.total ?? 0) > PAGE_SIZE && (
        <nav
          aria-label={t("skillHub.pagination.label")}
          className="flex items-center justify-center gap-3 text-xs"
        >
          <Button
            size="small"
            variant="outline"
            disabled={page <= 1 || catalog.isFetching}
            onClick={() => setPage(page - 1)}
          >
            {t("skillHub.pagination.previous")}
          </Button>
          <span className="tabular-nums text-muted-foreground">
            {t("skillHub.pagination.summary", {
              page,
              pages: pageCount(catalog.data?.total ?? 0),
              total: catalog.data?.total ?? 0,
            })}
          </span>
          <Button
            size="small"
            variant="outline"
            disabled={page >= pageCount(catalog.data?.total ?? 0) || catalog.isFetching}
            onClick={() => setPage(page + 1)}
          >
            {t("skillHub.pagination.next")}
          </Button>
        </nav>
      )}

      {openSkill && (
        <SkillDetails
          skill={openSkill}
          status={statusById.get(openSkill.id)}
          entry={entryById.get(openSkill.id)}
          categories={categoryList}
          error={removing ? null : error}
          running={running}
          onClose={() => setOpenSkill(null)}
          onInstall={() => install(openSkill)}
          onRemove={() => setRemoving(openSkill)}
          onToggle={(enabled) => toggle(openSkill, enabled)}
        />
      )}
      {removing && (
        <ConfirmDialog
          title={t("skillHub.removeTitle", { name: removing.displayName })}
          description={t("skillHub.removeDesc")}
          confirmLabel={t("skillHub.remove")}
          busyLabel={t("skillHub.removing")}
          destructive
          busy={running?.change === "remove"}
          error={error}
          onConfirm={() => remove(removing)}
          onClose={() => setRemoving(null)}
        />
      )}
      {deleting && (
        <ConfirmDialog
          title={t("skillHub.deleteBackupTitle", { name: deleting.displayName })}
          description={t("skillHub.deleteBackupDesc")}
          confirmLabel={t("skillHub.deleteBackup")}
          destructive
          busy={running?.change === "deleteBackup"}
          error={error}
          onConfirm={() => deleteBackup(deleting)}
          onClose={() => setDeleting(null)}
        >
          <p className="text-sm text-muted-foreground">
            {t("skillHub.backupVersion", { version: deleting.version })}
          </p>
        </ConfirmDialog>
      )}
    </FeaturePage>
  );
}

interface SkillDetailsProps {
  skill: Skill;
  status: SkillStatus | undefined;
  entry: InstalledEntry | undefined;
  categories: readonly Category[];
  error: string | null;
  running: { change: Change; id: string } | null;
  onClose(): void;
  onInstall(): void;
  onRemove(): void;
  onToggle(enabled: boolean): void;
}

function SkillDetails({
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
              <p>{skill.publisherName || t("skillHub.publisherUnknown")}</p>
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
