import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { Search } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import {
  Button,
  EmptyState,
  FeatureHeader,
  FeaturePage,
  Input,
  Notice,
  ReadFailedNotice,
  Skeleton,
  Tabs,
} from "@/controls";
import { product } from "@/frame/bridge";
import { openExternalUrl } from "@/frame/externalUrl";
import {
  type CatalogQuery,
  type Category,
  type Skill,
  type SkillBackup,
  type SkillStatus,
  skillHubApi,
} from "./commands";
import { MarketFilters, type MarketFilterValues, MarketPages } from "./MarketFilters";
import { RemovedBackups } from "./RemovedBackups";
import { SkillCard } from "./SkillCard";
import { DeleteBackupDialog, RemoveSkillDialog, SkillDetails } from "./SkillDialogs";
import {
  canRemove,
  filterInstalled,
  formatCatalogCount,
  PAGE_SIZE,
  SEARCH_DELAY_MS,
  statusKey,
} from "./rules";
import { useI18n } from "./texts";
import { useSkillChanges } from "./useSkillChanges";

type Tab = "market" | "installed";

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
  const [filters, setFilters] = useState<MarketFilterValues>({
    sort: "score",
    source: "all",
    category: "all",
    apiKey: "all",
  });
  const { category, source, apiKey, sort } = filters;
  const [page, setPage] = useState(1);
  // While a new keyword waits for the pause, the catalogue stays on the page it showed, so that
  // typing asks once, for the new keyword's first page.
  const typing = search.trim() !== keyword;
  const [heldPage, setHeldPage] = useState(1);
  const catalogPage = typing ? heldPage : page;
  /** A page chosen, or a new filter's first, counts at once, also while typing. */
  const goToPage = (next: number) => {
    setPage(next);
    setHeldPage(next);
  };
  const [openSkill, setOpenSkill] = useState<Skill | null>(null);
  const [removing, setRemoving] = useState<Skill | null>(null);
  const [deleting, setDeleting] = useState<SkillBackup | null>(null);
  const { running, error, setError, ...changes } = useSkillChanges({
    onRemoved: (skill) => {
      setRemoving(null);
      setOpenSkill((open) => (open?.id === skill.id ? null : open));
    },
    onBackupDeleted: () => setDeleting(null),
  });

  useEffect(() => setError(null), [openSkill, removing, deleting, setError]);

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
    page: catalogPage,
    pageSize: PAGE_SIZE,
  };
  const catalog = useQuery({
    queryKey: ["skill-hub-catalog", keyword, category, source, apiKey, sort, catalogPage],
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

  const busy = running !== null;
  const installOrRemove = running?.change === "install" || running?.change === "remove";
  const install = (skill: Skill) =>
    changes.install(skill, statusById.get(skill.id)?.state === "update_available");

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
              if (!typing) setHeldPage(page);
              setSearch(event.target.value);
              setPage(1);
            }}
          />
        </div>
      </div>

      {market && (
        <MarketFilters
          values={filters}
          categories={categoryList}
          onChange={(next) => {
            setFilters(next);
            goToPage(1);
          }}
        />
      )}

      {loading ? (
        <div className="grid gap-4 md:grid-cols-2 xl:grid-cols-3">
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
        <div className="grid gap-4 md:grid-cols-2 xl:grid-cols-3">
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
                onToggle={(enabled) => changes.toggle(skill, enabled)}
              />
            );
          })}
        </div>
      )}

      {!market && removed.length > 0 && (
        <RemovedBackups
          backups={removed}
          running={running}
          onRestore={changes.restore}
          onDelete={setDeleting}
        />
      )}

      {market && !failure && (catalog.data?.total ?? 0) > PAGE_SIZE && (
        <MarketPages
          page={page}
          total={catalog.data?.total ?? 0}
          fetching={catalog.isFetching}
          onPage={goToPage}
        />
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
          onToggle={(enabled) => changes.toggle(openSkill, enabled)}
        />
      )}
      {removing && (
        <RemoveSkillDialog
          skill={removing}
          running={running}
          error={error}
          onConfirm={() => changes.remove(removing)}
          onClose={() => setRemoving(null)}
        />
      )}
      {deleting && (
        <DeleteBackupDialog
          backup={deleting}
          running={running}
          error={error}
          onConfirm={() => changes.deleteBackup(deleting)}
          onClose={() => setDeleting(null)}
        />
      )}
    </FeaturePage>
  );
}
