import { type ButtonHTMLAttributes, forwardRef } from "react";
import { cn, Tooltip } from "@/controls";
import { product } from "@/frame/bridge";
import type { FeatureTable } from "./featureTable";
import { useI18n } from "./texts";

interface StatusBarItemProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  tip: string;
}

/** A badge of the status bar. Without `onClick` it only informs, and still shows its tooltip. */
export const StatusBarItem = forwardRef<HTMLButtonElement, StatusBarItemProps>(
  function StatusBarItem({ tip, className, ...rest }, ref) {
    return (
      <Tooltip text={tip}>
        <button
          ref={ref}
          type="button"
          aria-disabled={!rest.onClick}
          className={cn(
            "flex h-6 min-w-0 items-center gap-1.5 whitespace-nowrap rounded px-2 tabular-nums transition-colors focus-visible:outline-offset-0 [&>svg]:size-3.5",
            rest.onClick ? "hover:bg-foreground/5 hover:text-foreground" : "cursor-default",
            className,
          )}
          {...rest}
        />
      </Tooltip>
    );
  },
);

export function StatusBarDivider() {
  return <span aria-hidden className="mx-0.5 h-3 border-l" />;
}

export function StatusBar({
  start,
  end,
  onVersionClick,
  signedIn,
}: NonNullable<FeatureTable["statusBar"]> & { signedIn: boolean }) {
  const { t } = useI18n();
  const version = (
    <>
      <span className="sm:hidden">v{product.version}</span>
      <span className="max-sm:hidden">{t("statusbar.version", { version: product.version })}</span>
    </>
  );
  return (
    <footer className="flex h-8 shrink-0 select-none items-center border-t bg-sidebar px-2 text-xs text-muted-foreground">
      {onVersionClick ? (
        <StatusBarItem tip={t("statusbar.versionTip")} onClick={onVersionClick}>
          {version}
        </StatusBarItem>
      ) : (
        <span className="whitespace-nowrap px-2 tabular-nums">{version}</span>
      )}
      {start}
      <span className="flex-1" />
      {signedIn && end}
    </footer>
  );
}
