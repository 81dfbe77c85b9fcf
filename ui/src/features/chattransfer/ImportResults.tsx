import type { ReactNode } from "react";
import { Card, cn } from "@/controls";
import type { ImportResult } from "./commands";
import { useI18n } from "./texts";
import { outcomeSummary } from "./transfer";

/** What the imports of this visit did. */
export function ImportResults({ results, notice }: { results: ImportResult[]; notice: ReactNode }) {
  const { t } = useI18n();
  const label = (outcome: ImportResult["outcome"]) => t(`transfer.outcome.${outcome}`);
  return (
    <>
      {results.length > 0 && (
        <section aria-label={t("transfer.results")}>
          <Card className="space-y-3">
            <h2 className="font-medium">{t("transfer.results")}</h2>
            <p role="status" className="text-xs text-muted-foreground">
              {outcomeSummary(results, label)}
            </p>
            <ul className="space-y-2">
              {results.map((result, index) => (
                <li key={index} className="rounded-md border px-3 py-2">
                  <p className="flex flex-wrap items-center gap-2">
                    <span className="min-w-0 break-words font-medium">{result.title}</span>
                    <span
                      className={cn(
                        "text-xs",
                        result.outcome === "unsupported" ? "text-warning" : "text-success",
                      )}
                    >
                      {label(result.outcome)}
                    </span>
                  </p>
                  <p className="text-xs text-muted-foreground">
                    {t(`transfer.outcome.${result.outcome}.detail`)}
                  </p>
                </li>
              ))}
            </ul>
          </Card>
        </section>
      )}
      {notice}
    </>
  );
}
