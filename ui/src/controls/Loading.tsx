import { LoaderCircle } from "lucide-react";
import { useI18n } from "@/frame/texts";
import { cn } from "./cn";

export function Spinner({ className }: { className?: string }) {
  return <LoaderCircle className={cn("animate-spin", className)} />;
}

export function LoadingLine({ text, className }: { text?: string; className?: string }) {
  const { t } = useI18n();
  return (
    <p role="status" className={cn("flex items-center gap-2 text-muted-foreground", className)}>
      <Spinner />
      {text ?? t("common.loading")}
    </p>
  );
}

/** A grey block in the place, and of the size, of what is still loading. */
export function Skeleton({ className }: { className?: string }) {
  return <div aria-hidden className={cn("h-4 animate-pulse rounded-md bg-accent", className)} />;
}
