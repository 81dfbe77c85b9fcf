import type { LucideIcon } from "lucide-react";
import { cn, Meter } from "@/controls";
import { CreditAmount } from "@/frame/credits";
import type { QuotaWindow } from "@/frame/service";
import { quotaUse, resetText } from "./quota";
import { useI18n } from "./texts";

interface QuotaWindowMeterProps {
  icon: LucideIcon;
  label: string;
  window: QuotaWindow;
  /** Whether pointing at the cap shows how many tokens it is. */
  capHint?: boolean;
}

/** How much of one time window of a plan has been used, and when it begins anew. */
export function QuotaWindowMeter({
  icon: Icon,
  label,
  window,
  capHint = false,
}: QuotaWindowMeterProps) {
  const { t } = useI18n();
  const { over, percent, barPercent } = quotaUse(window);
  return (
    <div className="space-y-2">
      <div className="flex items-center gap-2">
        <Icon className="text-muted-foreground" />
        <span className="flex-1 truncate font-medium">{label}</span>
        <span className={cn("text-xs font-medium tabular-nums", over && "text-destructive")}>
          {t("sub.usedPercent", { percent })}
        </span>
      </div>
      <Meter aria-label={label} percent={barPercent} tone={over ? "error" : "primary"} />
      <div className="flex flex-wrap justify-between gap-x-4 text-xs text-muted-foreground">
        <span>
          <CreditAmount fen={window.used} size="sm" hint={false} showUnit={false} />
          {" / "}
          <CreditAmount fen={window.cap} size="sm" hint={capHint} />
        </span>
        {window.resetAt && <span>{resetText(window.resetAt, Date.now())}</span>}
      </div>
    </div>
  );
}
