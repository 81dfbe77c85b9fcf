import { forwardRef, type HTMLAttributes } from "react";
import { cn } from "./cn";
import { type Tone, TONE_TEXT, TONE_WASH } from "./tone";

interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  tone?: Tone;
}

export const Badge = forwardRef<HTMLSpanElement, BadgeProps>(function Badge(
  { tone = "neutral", className, ...rest },
  ref,
) {
  return (
    <span
      ref={ref}
      className={cn(
        "inline-flex h-5 shrink-0 items-center gap-1 whitespace-nowrap rounded-full border px-2 text-2xs font-medium [&>svg]:size-3",
        TONE_WASH[tone],
        TONE_TEXT[tone],
        className,
      )}
      {...rest}
    />
  );
});

/** A coloured dot beside the words that say the same. It pulses while something is under way. */
export function StatusDot({ tone, pulse }: { tone: Tone; pulse?: boolean }) {
  return (
    <span
      aria-hidden
      className={cn(
        "inline-block size-2 shrink-0 rounded-full bg-current",
        TONE_TEXT[tone],
        pulse && "animate-pulse",
      )}
    />
  );
}
