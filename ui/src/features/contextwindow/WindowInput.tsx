import { useEffect, useState } from "react";
import { cn, Field, Input } from "@/controls";
import {
  formatTokens,
  parseWindowInput,
  SLIDER_STEP,
  thresholdPosition,
  windowProblem,
} from "./contextWindow";
import { useI18n } from "./texts";

interface WindowInputProps {
  label: string;
  value: number | null;
  min: number;
  max: number;
  threshold: number;
  onChange(value: number | null): void;
  onValidity(valid: boolean): void;
}

/** A window in tokens, typed or slid. Text that is no whole number stays in the field only. */
export function WindowInput({ label, value, min, max, threshold, ...report }: WindowInputProps) {
  const { t } = useI18n();
  const [text, setText] = useState(value === null ? "" : String(value));
  useEffect(() => {
    setText((shown) => (parseWindowInput(shown) === value ? shown : (value?.toString() ?? "")));
  }, [value]);

  const problem = windowProblem(text, value, min, max);
  const { onValidity, onChange } = report;
  useEffect(() => onValidity(problem === null), [problem, onValidity]);
  useEffect(() => () => onValidity(true), [onValidity]);

  const top = Math.max(max, min);
  const mark = thresholdPosition(threshold, min, top);
  const error =
    problem === "belowFloor"
      ? t("ctxwin.belowFloor", { n: formatTokens(min) })
      : problem && t("feature.windowInvalid");

  return (
    <Field label={label} error={error}>
      <div className="flex items-center gap-2">
        <Input
          className="w-40 tabular-nums"
          inputMode="numeric"
          placeholder={t("ctxwin.placeholder")}
          value={text}
          onChange={(event) => {
            setText(event.target.value);
            const read = parseWindowInput(event.target.value);
            if (read !== undefined) onChange(read);
          }}
        />
        <span className="text-xs text-muted-foreground tabular-nums">/ {formatTokens(max)}</span>
      </div>
      <div className="relative pb-5 pt-1">
        <input
          type="range"
          aria-label={`${label} · ${t("ctxwin.slider")}`}
          className="w-full accent-primary"
          min={min}
          max={top}
          step={SLIDER_STEP}
          value={value ?? min}
          onChange={(event) => onChange(Number(event.target.value))}
        />
        <span className="absolute bottom-0 left-0 text-2xs text-muted-foreground tabular-nums">
          {formatTokens(min)}
        </span>
        <span className="absolute bottom-0 right-0 text-2xs text-muted-foreground tabular-nums">
          {formatTokens(top)}
        </span>
        {mark !== null && (
          <span
            className={cn(
              "absolute bottom-0 -translate-x-1/2 whitespace-nowrap text-2xs tabular-nums",
              value !== null && value > threshold ? "text-warning" : "text-muted-foreground",
            )}
            style={{ left: `${mark * 100}%` }}
          >
            {t("ctxwin.thresholdMark", { n: formatTokens(threshold) })}
          </span>
        )}
      </div>
    </Field>
  );
}
