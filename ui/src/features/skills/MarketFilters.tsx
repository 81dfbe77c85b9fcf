import { Button, Segmented, Select } from "@/controls";
import {
  type ApiKeyFilter,
  type Category,
  SORT_KEYS,
  type SortKey,
  type SourceFilter,
} from "./commands";
import { pageCount, sortForCategory } from "./rules";
import { useI18n } from "./texts";

export interface MarketFilterValues {
  sort: SortKey;
  source: SourceFilter;
  category: string;
  apiKey: ApiKeyFilter;
}

interface MarketFiltersProps {
  values: MarketFilterValues;
  categories: readonly Category[];
  /** Every change starts again from the first page. */
  onChange(values: MarketFilterValues): void;
}

/** The market's order and filters. */
export function MarketFilters({ values, categories, onChange }: MarketFiltersProps) {
  const { t } = useI18n();
  const set = (changed: Partial<MarketFilterValues>) => onChange({ ...values, ...changed });
  return (
    <div className="flex flex-wrap items-center gap-2">
      <Segmented
        value={values.sort}
        aria-label={t("skillHub.sort.label")}
        options={SORT_KEYS.map((key) => ({ value: key, label: t(`skillHub.sort.${key}`) }))}
        onChange={(sort) => set({ sort })}
      />
      <span className="flex-1" />
      <Select
        size="sm"
        className="w-36"
        value={values.source}
        aria-label={t("skillHub.filter.source.label")}
        options={[
          { value: "all", label: t("skillHub.filter.source.all") },
          { value: "openshelf", label: t("skillHub.filter.source.clawhub") },
          { value: "community", label: t("skillHub.filter.source.community") },
        ]}
        onChange={(source) => set({ source })}
      />
      <Select
        size="sm"
        className="w-36"
        value={values.category}
        aria-label={t("skillHub.filter.category.label")}
        options={[
          { value: "all", label: t("skillHub.filter.category.all") },
          ...categories.map((entry) => ({ value: entry.key, label: entry.name })),
        ]}
        onChange={(category) => set({ category, sort: sortForCategory(category, values.sort) })}
      />
      <Select
        size="sm"
        className="w-36"
        value={values.apiKey}
        aria-label={t("skillHub.filter.apiKey.label")}
        options={[
          { value: "all", label: t("skillHub.filter.apiKey.all") },
          { value: "required", label: t("skillHub.filter.apiKey.required") },
          { value: "none", label: t("skillHub.filter.apiKey.none") },
        ]}
        onChange={(apiKey) => set({ apiKey })}
      />
    </div>
  );
}

interface MarketPagesProps {
  page: number;
  total: number;
  /** While a page loads, neither way is open. */
  fetching: boolean;
  onPage(page: number): void;
}

/** The way through the pages of the market. */
export function MarketPages({ page, total, fetching, onPage }: MarketPagesProps) {
  const { t } = useI18n();
  const pages = pageCount(total);
  return (
    <nav
      aria-label={t("skillHub.pagination.label")}
      className="flex items-center justify-center gap-3 text-xs"
    >
      <Button
        size="small"
        variant="outline"
        disabled={page <= 1 || fetching}
        onClick={() => onPage(page - 1)}
      >
        {t("skillHub.pagination.previous")}
      </Button>
      <span className="tabular-nums text-muted-foreground">
        {t("skillHub.pagination.summary", { page, pages, total })}
      </span>
      <Button
        size="small"
        variant="outline"
        disabled={page >= pages || fetching}
        onClick={() => onPage(page + 1)}
      >
        {t("skillHub.pagination.next")}
      </Button>
    </nav>
  );
}
