import { Download, RotateCw } from "lucide-react";
import { Meter, Spinner } from "@/controls";
import { StatusBarItem } from "@/frame/shell";
import { useI18n } from "./texts";
import { apply, checkNow } from "./update";
import { useUpdate } from "./UpdateWatch";

/** The status bar's word on the program's own update: a download, an offer, or a failure. */
export function UpdateBadge() {
  const { t } = useI18n();
  const { status, update, percent, error } = useUpdate((state) => state);
  if (status === "downloading") {
    return (
      <span className="flex h-6 items-center gap-1.5 whitespace-nowrap px-2 [&>svg]:size-3.5 tabular-nums">
        <Spinner />
        <span>{t("statusbar.downloading")}</span>
        <Meter
          className="h-1 w-12"
          percent={Math.max(4, percent)}
          aria-label={t("update.progress")}
        />
        <span>{`${Math.round(percent)}%`}</span>
      </span>
    );
  }
  if (status === "installing") {
    return (
      <span className="flex h-6 items-center gap-1.5 whitespace-nowrap px-2 [&>svg]:size-3.5">
        <Spinner />
        {t("update.installing")}
      </span>
    );
  }
  if (status === "available" && update) {
    return (
      <StatusBarItem
        tip={t("statusbar.updateReadyTip", { version: update.version })}
        onClick={apply}
        className="font-medium text-primary"
      >
        <Download />
        {t("statusbar.updateReady")}
      </StatusBarItem>
    );
  }
  if (status === "error") {
    return (
      <StatusBarItem
        tip={error || t("update.failed")}
        onClick={() => void checkNow(true)}
        className="text-destructive"
      >
        <RotateCw />
        {t("statusbar.updateFailedRetry")}
      </StatusBarItem>
    );
  }
  return null;
}
