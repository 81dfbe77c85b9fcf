import * as Radix from "@radix-ui/react-radio-group";
import type { ReactNode } from "react";
import { cn } from "./cn";

interface RadioCardsProps<Value> {
  value: Value | null;
  options: readonly { value: Value; label: string; description?: string; badge?: ReactNode }[];
  onChange(value: Value): void;
  disabled?: boolean;
  "aria-label": string;
  className?: string;
}

/** One choice among a few that each need a line of explanation. */
export function RadioCards<Value extends string>({
  value,
  options,
  onChange,
  className,
  ...rest
}: RadioCardsProps<Value>) {
  return (
    <Radix.Root
      value={value}
      onValueChange={onChange}
      className={cn("grid gap-2", className)}
      {...rest}
    >
      {options.map((option) => (
        <Radix.Item
          key={option.value}
          value={option.value}
          className="group flex min-w-0 items-start gap-3 rounded-lg border p-3 text-left transition-colors enabled:hover:border-primary/50 disabled:opacity-60 aria-checked:border-primary aria-checked:bg-primary/5"
        >
          <span className="mt-0.5 size-4 shrink-0 rounded-full border border-foreground/30 bg-field group-aria-checked:border-[5px] group-aria-checked:border-primary" />
          <span className="min-w-0 flex-1">
            <span className="block truncate font-medium">{option.label}</span>
            <span className="block text-xs text-muted-foreground">{option.description}</span>
          </span>
          {option.badge}
        </Radix.Item>
      ))}
    </Radix.Root>
  );
}
