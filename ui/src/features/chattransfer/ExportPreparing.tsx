import { ArrowLeft } from "lucide-react";
import { Button, Card, FeatureHeader, FeaturePage, Meter, Spinner, Tooltip } from "@/controls";
import { useI18n } from "./texts";
import { percentDone } from "./transfer";

/** The chats chosen for the phone being packed, before its code can be shown. */
export function ExportPreparing({ done, total }: { done: number; total: number }) {
  const { t } = useI18n();
  return (
    <FeaturePage>
      <header>
        <Tooltip text={t("transfer.lan.preparingDesc")}>
          <span className="mb-2 inline-block">
            <Button
              variant="ghost"
              size="small"
              icon={ArrowLeft}
              disabled
              onClick={() => {}}
              className="-ml-2 px-2"
            >
              {t("common.back")}
            </Button>
          </span>
        </Tooltip>
        <FeatureHeader
          title={t("transfer.lan.title")}
          description={t("transfer.lan.preparingSubtitle", { count: total })}
          back={false}
        />
      </header>
      <Card>
        <div className="flex flex-col items-center gap-4 py-8 text-center">
          <Spinner className="size-6" />
          <p className="font-medium tabular-nums">{t("transfer.lan.preparing", { done, total })}</p>
          <Meter
            percent={percentDone(done, total)}
            className="w-full max-w-sm"
            aria-label={t("transfer.lan.preparing", { done, total })}
          />
          <p className="text-muted-foreground">{t("transfer.lan.preparingDesc")}</p>
        </div>
      </Card>
    </FeaturePage>
  );
}
