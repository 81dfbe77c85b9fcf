import * as Radix from "@radix-ui/react-checkbox";
import { Check } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "./cn";

interface CheckboxProps {
  checked: boolean;
  onChange(checked: boolean): void;
  disabled?: boolean;
  /** The label. */
  children: ReactNode;
}

export function Checkbox({ checked, onChange, disabled, children }: CheckboxProps) {
  return (
    <label className={cn("flex items-start gap-2.5", disabled ? "opacity-50" : "cursor-pointer")}>
      <Radix.Root
        checked={checked}
        disabled={disabled}
        onCheckedChange={(state) => onChange(state === true)}
        className="mt-0.5 grid size-4 shrink-0 place-items-center rounded border border-foreground/30 bg-field text-primary-foreground transition-colors aria-checked:border-primary aria-checked:bg-primary"
      >
        <Radix.Indicator>
          <Check className="size-3" strokeWidth={3} />
        </Radix.Indicator>
      </Radix.Root>
      <span className="min-w-0">{children}</span>
    </label>
  );
}
