import { useLayoutEffect, useRef } from "react";
import { cn } from "./cn";

const MIN_BAR_PERCENT = 2;
/** The least room between two labels that are shown. */
const LABEL_GAP_PX = 4;

/**
 * Hides every label that would run into the next one shown, from the end, so the last label always
 * stays. Labels that have no size yet are left as they are.
 */
function hideCrowdedLabels(row: HTMLElement): void {
  const labels = [...row.querySelectorAll<HTMLElement>("[data-bar-label]")].reverse();
  let nextLeft = Infinity;
  for (const label of labels) {
    label.style.visibility = "";
    const box = label.getBoundingClientRect();
    if (box.width === 0) continue;
    if (box.right + LABEL_GAP_PX > nextLeft) label.style.visibility = "hidden";
    else nextLeft = box.left;
  }
}

export interface Bar {
  value: number;
  /** Shown while the bar is pointed at. Line breaks are kept. */
  tip: string;
  /** Shown under the bar. */
  label?: string;
}

interface BarChartProps {
  bars: Bar[];
  /** Of the tallest bar, in pixels. */
  height: number;
  "aria-label": string;
}

export function BarChart({ bars, height, ...rest }: BarChartProps) {
  const largest = Math.max(1, ...bars.map(({ value }) => value));
  const labelRow = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const row = labelRow.current;
    if (!row) return;
    hideCrowdedLabels(row);
    const resized = new ResizeObserver(() => hideCrowdedLabels(row));
    resized.observe(row);
    return () => resized.disconnect();
  }, [bars]);
  // Tips open towards the middle near the ends, so that they stay inside the chart.
  const tipPlace = (share: number) =>
    share < 0.2 ? "left-0" : share > 0.8 ? "right-0" : "left-1/2 -translate-x-1/2";
  return (
    <div>
      <ul className="flex" style={{ height }} {...rest}>
        {bars.map(({ value, tip }, index) => (
          <li
            key={index}
            aria-label={tip}
            className="group relative flex min-w-0 flex-1 items-end rounded-sm px-px hover:bg-foreground/5 sm:px-0.5"
          >
            <div
              className={cn("w-full rounded-t-[3px]", value > 0 ? "bg-primary/80" : "bg-secondary")}
              style={{ height: `${Math.max(MIN_BAR_PERCENT, (value / largest) * 100)}%` }}
            />
            <p
              className={cn(
                "pointer-events-none absolute bottom-full z-10 mb-1.5 hidden whitespace-pre rounded-md bg-foreground px-2.5 py-1.5 text-xs tabular-nums text-background shadow-floating group-hover:block",
                tipPlace(index / Math.max(1, bars.length - 1)),
              )}
            >
              {tip}
            </p>
          </li>
        ))}
      </ul>
      {bars.some(({ label }) => label) && (
        <div
          ref={labelRow}
          aria-hidden
          className="mt-1.5 flex text-2xs tabular-nums text-muted-foreground"
        >
          {bars.map(({ label }, index) => (
            <span key={index} className="flex min-w-0 flex-1 justify-center whitespace-nowrap">
              {label && <span data-bar-label>{label}</span>}
            </span>
          ))}
        </div>
      )}
    </div>
  );
}
