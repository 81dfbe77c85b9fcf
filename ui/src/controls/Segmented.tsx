import * as RadixTabs from "@radix-ui/react-tabs";
import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

// Segments that do not fit on one line go on to the next, so that none lies out of reach.
const TRACK = "inline-flex max-w-full shrink-0 flex-wrap gap-0.5 rounded-lg bg-secondary p-0.5";
const SEGMENT =
  "inline-flex h-7 select-none items-center gap-1.5 whitespace-nowrap rounded-md px-3 text-xs font-medium text-muted-foreground transition-colors focus-visible:outline-offset-0 enabled:hover:text-foreground disabled:opacity-50 data-[state=active]:bg-card data-[state=active]:text-foreground data-[state=active]:shadow-sm dark:data-[state=active]:bg-foreground/15 [&>svg]:size-3.5";

interface SegmentedProps<Value> {
  value: Value;
  options: readonly { value: Value; label: string; icon?: LucideIcon; disabled?: boolean }[];
  onChange(value: Value): void;
  "aria-label": string;
}

/** A row of buttons, of which the one for the current value is pressed. */
export function Segmented<Value extends string>({
  value,
  options,
  onChange,
  ...rest
}: SegmentedProps<Value>) {
  return (
    <div role="group" className={TRACK} {...rest}>
      {options.map(({ icon: Icon, ...option }) => (
        <button
          key={option.value}
          type="button"
          aria-pressed={option.value === value}
          data-state={option.value === value ? "active" : "inactive"}
          disabled={option.disabled}
          onClick={() => onChange(option.value)}
          className={SEGMENT}
        >
          {Icon && <Icon />}
          {option.label}
        </button>
      ))}
    </div>
  );
}

type TabsProps<Value extends string> = SegmentedProps<Value> &
  (
    { children: ReactNode; panels?: never } | { panels: Record<Value, ReactNode>; children?: never }
  );

/**
 * The same look for a choice between panels. `children` is the current tab's panel; given
 * `panels` instead, every tab's panel stays mounted, and keeps its state while another is shown.
 */
export function Tabs<Value extends string>({
  value,
  options,
  onChange,
  children,
  panels,
  ...rest
}: TabsProps<Value>) {
  return (
    <RadixTabs.Root value={value} onValueChange={(next) => onChange(next as Value)}>
      <RadixTabs.List className={TRACK} {...rest}>
        {options.map(({ icon: Icon, label, ...tab }) => (
          <RadixTabs.Trigger key={tab.value} className={SEGMENT} {...tab}>
            {Icon && <Icon />}
            {label}
          </RadixTabs.Trigger>
        ))}
      </RadixTabs.List>
      {panels ? (
        options.map((tab) => (
          <RadixTabs.Content
            key={tab.value}
            value={tab.value}
            forceMount
            hidden={tab.value !== value}
            className="mt-4 rounded-sm"
          >
            {panels[tab.value]}
          </RadixTabs.Content>
        ))
      ) : (
        <RadixTabs.Content value={value} className="mt-4 rounded-sm">
          {children}
        </RadixTabs.Content>
      )}
    </RadixTabs.Root>
  );
}
