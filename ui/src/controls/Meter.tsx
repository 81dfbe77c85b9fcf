import { cn } from "./cn";
import { type Tone, TONE_TEXT } from "./tone";

interface MeterProps {
  /** 0 to 100; "indeterminate" for work of unknown length. Without it the track is empty. */
  percent?: number | "indeterminate";
  tone?: Tone;
  "aria-label": string;
  className?: string;
}

/** A thin bar for progress or for the use of an allowance. */
export function Meter({ percent, tone = "primary", className, ...rest }: MeterProps) {
  const bar = cn("absolute inset-y-0 rounded-full bg-current", TONE_TEXT[tone]);
  return (
    <div
      role="progressbar"
      aria-valuenow={percent === "indeterminate" ? undefined : (percent ?? 0)}
      className={cn("relative h-1.5 overflow-hidden rounded-full bg-secondary", className)}
      {...rest}
    >
      {percent === "indeterminate" ? (
        <div className={cn(bar, "w-[42%] animate-slide")} />
      ) : (
        <div
          className={cn(bar, "transition-[width] duration-300")}
          style={{ width: `${percent ?? 0}%` }}
        />
      )}
    </div>
  );
}
