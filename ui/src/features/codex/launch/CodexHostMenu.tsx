import { AppWindow, ChevronDown, type LucideIcon, SquareTerminal } from "lucide-react";
import { forwardRef, type ButtonHTMLAttributes } from "react";
import { cn, Menu, MenuItem, MenuSeparator, Tooltip } from "@/controls";
import type { CodexHost } from "../commands";
import { type HostResolution, setHostPreference } from "../host";
import { hostName, steppedAsideText } from "../hostNames";
import { useI18n } from "../texts";

export const HOST_ICONS: Record<CodexHost, LucideIcon> = { app: AppWindow, cli: SquareTerminal };

const HOSTS: readonly CodexHost[] = ["app", "cli"];

interface CodexHostMenuProps {
  resolution: HostResolution;
  /** A small button of its own, or the right end of the launch button. */
  variant?: "chip" | "split";
}

/** Chooses the user's main Codex front end. Absent while there is nothing to choose. */
export function CodexHostMenu({ resolution, variant = "chip" }: CodexHostMenuProps) {
  const { t } = useI18n();
  if (!resolution.switchable) return null;
  const tip = resolution.steppedAside ? steppedAsideText(resolution) : t("codexHost.switchTip");
  const Trigger = variant === "split" ? SplitTrigger : ChipTrigger;
  return (
    <Menu
      align="end"
      className="w-64"
      trigger={
        <Tooltip text={tip}>
          <Trigger resolution={resolution} aria-label={tip} />
        </Tooltip>
      }
    >
      {HOSTS.map((host) => (
        <MenuItem
          key={host}
          icon={HOST_ICONS[host]}
          checked={host === resolution.host}
          onSelect={() => setHostPreference(host)}
        >
          {hostName(host)}
        </MenuItem>
      ))}
      <MenuSeparator />
      <p className="px-2.5 pb-1.5 pt-1 text-xs text-muted-foreground">{t("codexHost.hint")}</p>
    </Menu>
  );
}

type TriggerProps = ButtonHTMLAttributes<HTMLButtonElement> & { resolution: HostResolution };

const ChipTrigger = forwardRef<HTMLButtonElement, TriggerProps>(function ChipTrigger(
  { resolution, className, ...rest },
  ref,
) {
  const Icon = HOST_ICONS[resolution.host];
  return (
    <button
      ref={ref}
      type="button"
      className={cn(
        "inline-flex h-7 items-center gap-1.5 rounded-full border bg-card px-2.5 text-xs font-medium shadow-surface hover:bg-accent/70",
        className,
      )}
      {...rest}
    >
      <Icon className="size-3.5 text-muted-foreground" />
      {hostName(resolution.host)}
      {resolution.steppedAside && (
        <span data-mark="stepped-aside" className="size-1.5 rounded-full bg-warning" />
      )}
      <ChevronDown className="size-3.5 text-muted-foreground" />
    </button>
  );
});

const SplitTrigger = forwardRef<HTMLButtonElement, TriggerProps>(function SplitTrigger(
  { resolution, className, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type="button"
      className={cn(
        "relative flex w-8 items-center justify-center border-l border-white/25 hover:bg-black/10 data-[state=open]:bg-black/15",
        className,
      )}
      {...rest}
    >
      {resolution.steppedAside && (
        <span
          data-mark="stepped-aside"
          className="absolute right-1.5 top-1.5 size-1.5 rounded-full bg-white"
        />
      )}
      <ChevronDown className="size-4" />
    </button>
  );
});
