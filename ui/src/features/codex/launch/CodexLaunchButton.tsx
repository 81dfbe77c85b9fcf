import type { LucideIcon } from "lucide-react";
import { cn, Tooltip } from "@/controls";
import type { HostResolution } from "../host";
import { CodexHostMenu } from "./CodexHostMenu";

/** A control inside the launch button, such as the app's upgrade. */
export interface LaunchExtra {
  icon: LucideIcon;
  label: string;
  title?: string;
  disabled?: boolean;
  onClick(): void;
}

interface CodexLaunchButtonProps {
  icon: LucideIcon;
  title: string;
  subtitle: string;
  onClick(): void;
  disabled?: boolean;
  /** Amber says that Codex is not installed. */
  tone?: "primary" | "amber";
  /** The tooltip. */
  titleAttr?: string;
  resolution: HostResolution;
  upgrade?: LaunchExtra | null;
}

const TONES = {
  primary: "bg-primary text-primary-foreground",
  amber: "bg-warning text-white dark:text-black",
};

/** Opens Codex, or installs it, with the choice of the main front end at its right end. */
export function CodexLaunchButton(props: CodexLaunchButtonProps) {
  const { icon: Icon, title, subtitle, onClick, disabled, tone = "primary", titleAttr } = props;
  const { resolution, upgrade } = props;
  const main = (
    <button
      type="button"
      aria-label={`${title} ${subtitle}`}
      disabled={disabled}
      onClick={onClick}
      className="flex min-w-0 flex-1 items-center gap-2.5 py-1.5 pl-3 pr-3 text-left enabled:hover:bg-black/10 disabled:cursor-not-allowed disabled:opacity-60"
    >
      <Icon className="size-5 shrink-0" />
      <span className="min-w-0">
        <span className="block truncate text-sm font-semibold leading-5">{title}</span>
        <span className="block truncate text-2xs leading-4">{subtitle}</span>
      </span>
    </button>
  );
  return (
    <div
      role="group"
      aria-label={title}
      className={cn(
        "relative flex h-11 max-w-72 items-stretch overflow-hidden rounded-lg shadow-sm",
        "[&_button:focus-visible]:outline-none [&_button:focus-visible]:ring-2 [&_button:focus-visible]:ring-inset [&_button:focus-visible]:ring-current",
        TONES[tone],
      )}
    >
      {titleAttr ? <Tooltip text={titleAttr}>{main}</Tooltip> : main}
      {upgrade && <UpgradeButton {...upgrade} />}
      <CodexHostMenu resolution={resolution} variant="split" />
    </div>
  );
}

function UpgradeButton({ icon: Icon, label, title, disabled, onClick }: LaunchExtra) {
  const button = (
    <button
      type="button"
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      className="my-2 mr-2 flex shrink-0 items-center gap-1 rounded-md bg-white/20 px-2 text-2xs font-medium enabled:hover:bg-white/30 disabled:cursor-not-allowed disabled:opacity-70"
    >
      <Icon className="size-3.5" />
      {label}
    </button>
  );
  return title ? <Tooltip text={title}>{button}</Tooltip> : button;
}
