import { formatCredits, formatInteger } from "@/frame/credits";
import type { ModelUsage } from "@/frame/service";
import { type ModelRow, totalTokens } from "./rollups";
import { useI18n } from "./texts";

interface ModelTableProps<Row> {
  rows: Row[];
  nameOf(row: Row): string;
  columns: [heading: string, cell: (row: Row) => string][];
}

function ModelTable<Row>({ rows, nameOf, columns }: ModelTableProps<Row>) {
  const { t } = useI18n();
  if (rows.length === 0) return null;
  return (
    <div className="overflow-x-auto">
      <table className="w-full whitespace-nowrap text-right text-xs tabular-nums">
        <thead className="text-muted-foreground">
          <tr>
            <th className="py-2 text-left font-normal">{t("usage.model")}</th>
            {columns.map(([heading]) => (
              <th key={heading} className="py-2 pl-4 font-normal">
                {heading}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => (
            <tr key={nameOf(row)} className="border-t">
              <th scope="row" className="max-w-56 truncate py-2 text-left font-medium">
                {nameOf(row)}
              </th>
              {columns.map(([heading, cell]) => (
                <td key={heading} className="py-2 pl-4 last:font-medium">
                  {cell(row)}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function ServiceModelTable({ rows }: { rows: ModelUsage[] }) {
  const { t } = useI18n();
  return (
    <ModelTable
      rows={rows}
      nameOf={(row) => row.model}
      columns={[
        [t("usage.tokenInput"), (row) => formatInteger(row.inputTokens)],
        [t("usage.tokenOutput"), (row) => formatInteger(row.outputTokens)],
        [t("usage.cacheWrite"), (row) => formatInteger(row.cacheCreationTokens)],
        [t("usage.cacheRead"), (row) => formatInteger(row.cacheReadTokens)],
        [t("usage.total"), (row) => formatInteger(row.tokens)],
        [t("usage.cost"), (row) => formatCredits(row.costFen)],
      ]}
    />
  );
}

export function LocalModelTable({ rows }: { rows: ModelRow[] }) {
  const { t } = useI18n();
  const allUnknown = rows.length > 0 && rows.every(({ model }) => !model);
  return (
    <>
      <ModelTable
        rows={rows}
        nameOf={(row) => row.label}
        columns={[
          [t("usage.requests"), (row) => formatInteger(row.requests)],
          [t("usage.tokenInput"), (row) => formatInteger(row.inputTokens)],
          [t("usage.tokenOutput"), (row) => formatInteger(row.outputTokens)],
          [t("usage.cacheRead"), (row) => formatInteger(row.cachedTokens)],
          [t("usage.total"), (row) => formatInteger(totalTokens(row))],
        ]}
      />
      {allUnknown && <p className="text-xs text-muted-foreground">{t("usage.local.allUnknown")}</p>}
    </>
  );
}
