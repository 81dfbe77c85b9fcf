import { CircleAlert, CircleCheck, Info, type LucideIcon, TriangleAlert } from "lucide-react";
import type { ReactNode } from "react";
import { useI18n } from "@/frame/texts";
import { Button } from "./Button";
import { cn } from "./cn";
import { TONE_TEXT, TONE_WASH } from "./tone";

const ICONS = { error: CircleAlert, warning: TriangleAlert, success: CircleCheck, neutral: Info };

interface NoticeProps {
  tone?: keyof typeof ICONS;
  icon?: LucideIcon;
  title?: string;
  /** A small button, on the right. */
  action?: ReactNode;
  className?: string;
  children: ReactNode;
}

/** A message box, in a form or as a banner above a page. Errors are announced at once. */
export function Notice({
  tone = "error",
  icon: Icon = ICONS[tone],
  title,
  action,
  className,
  children,
}: NoticeProps) {
  return (
    <div
      role={tone === "error" ? "alert" : "status"}
      className={cn(
        "flex items-center gap-4 rounded-lg border px-3 py-2.5 text-left text-[0.8125rem] leading-5",
        TONE_WASH[tone],
        className,
      )}
    >
      <div className="flex min-w-0 flex-1 gap-2.5">
        <Icon className={cn("mt-0.5", TONE_TEXT[tone])} />
        <div className="min-w-0 whitespace-pre-line break-words text-foreground/85">
          {title && <p className="font-medium text-foreground">{title}</p>}
          {children}
        </div>
      </div>
      {action}
    </div>
  );
}

/** The error state of whatever could not be loaded. */
export function ReadFailedNotice({ message, onRetry }: { message?: string; onRetry(): void }) {
  const { t } = useI18n();
  const retry = (
    <Button variant="outline" size="small" onClick={() => onRetry()}>
      {t("common.retry")}
    </Button>
  );
  return <Notice action={retry}>{message ?? t("feature.readFailed")}</Notice>;
}
