import * as Popover from "@radix-ui/react-popover";
import { Check, ChevronDown } from "lucide-react";
import { type KeyboardEvent, type ReactNode, useEffect, useRef, useState } from "react";
import { cn } from "./cn";
import { FIELD_SIZES, FIELD_STYLE, type FieldSize, useFieldAttributes } from "./Field";

export interface SelectOption<Value extends string = string> {
  value: Value;
  label: string;
  description?: string;
  /** An icon or a dot. */
  leading?: ReactNode;
  disabled?: boolean;
}

interface SelectProps<Value extends string> {
  value: Value;
  options: readonly SelectOption<Value>[];
  onChange(value: Value): void;
  "aria-label": string;
  disabled?: boolean;
  hideDescriptionInTrigger?: boolean;
  size?: FieldSize;
  side?: "bottom" | "top";
  className?: string;
}

/** The first enabled option from `start` on in `direction`, wrapping around; null when none is. */
function findEnabled(options: readonly SelectOption[], start: number, direction: 1 | -1) {
  for (let step = 0; step < options.length; step++) {
    const index = (start + step * direction + options.length) % options.length;
    if (!options[index]?.disabled) return index;
  }
  return null;
}

/** A drop-down for one value from a short list. */
export function Select<Value extends string>({
  value,
  options,
  onChange,
  "aria-label": label,
  disabled,
  hideDescriptionInTrigger,
  size = "md",
  side = "bottom",
  className,
}: SelectProps<Value>) {
  // The highlighted option; null while the list is closed.
  const [active, setActive] = useState<number | null>(null);
  const selectedIndex = Math.max(
    0,
    options.findIndex((option) => option.value === value),
  );
  const selected = options[selectedIndex];
  const close = () => setActive(null);
  const highlight = (start: number, direction: 1 | -1) =>
    setActive(findEnabled(options, start, direction));

  const onKeys = (actions: Record<string, () => void>) => (event: KeyboardEvent) => {
    const action = actions[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  };

  return (
    <Popover.Root
      open={active !== null}
      onOpenChange={(open) => (open ? highlight(selectedIndex, 1) : close())}
    >
      <Popover.Trigger
        {...useFieldAttributes()}
        role="combobox"
        aria-haspopup="listbox"
        aria-label={label}
        title={selected?.label ?? value}
        disabled={disabled || options.length === 0}
        onKeyDown={onKeys({
          ArrowDown: () => highlight(selectedIndex, 1),
          ArrowUp: () => highlight(selectedIndex - 1, -1),
        })}
        className={cn(FIELD_STYLE, FIELD_SIZES[size], "group flex items-center gap-2", className)}
      >
        {selected?.leading}
        <span className="flex-1 truncate text-left">
          {selected?.label ?? value}
          {selected?.description && !hideDescriptionInTrigger && (
            <span className="text-muted-foreground"> · {selected.description}</span>
          )}
        </span>
        <ChevronDown className="size-3.5 text-muted-foreground transition-transform group-aria-expanded:rotate-180" />
      </Popover.Trigger>
      {active !== null && (
        <Popover.Portal>
          <Popover.Content
            role="listbox"
            aria-label={label}
            side={side}
            align="start"
            sideOffset={4}
            collisionPadding={8}
            onOpenAutoFocus={(event) => {
              event.preventDefault();
              (event.target as Element).querySelector<HTMLElement>("[tabindex='0']")?.focus();
            }}
            onKeyDown={onKeys({
              ArrowDown: () => highlight(active + 1, 1),
              ArrowUp: () => highlight(active - 1, -1),
              Home: () => highlight(0, 1),
              End: () => highlight(options.length - 1, -1),
              Tab: close,
            })}
            className="floating max-h-64 min-w-[var(--radix-popover-trigger-width)] animate-fade overflow-y-auto p-1"
          >
            {options.map((option, index) => (
              <Option
                key={option.value}
                option={option}
                selected={option.value === value}
                active={index === active}
                onPoint={() => setActive(index)}
                onChoose={() => {
                  onChange(option.value);
                  close();
                }}
              />
            ))}
          </Popover.Content>
        </Popover.Portal>
      )}
    </Popover.Root>
  );
}

interface OptionProps {
  option: SelectOption;
  selected: boolean;
  active: boolean;
  onPoint(): void;
  onChoose(): void;
}

function Option({ option, selected, active, onPoint, onChoose }: OptionProps) {
  const button = useRef<HTMLButtonElement>(null);
  const wasActive = useRef(active);
  // Only a moving highlight takes focus here. The first is focused once the list is the top layer,
  // or an enclosing dialog would pull the focus back.
  useEffect(() => {
    if (active && !wasActive.current) button.current?.focus();
    wasActive.current = active;
  }, [active]);

  return (
    <button
      ref={button}
      type="button"
      role="option"
      aria-selected={selected}
      tabIndex={active ? 0 : -1}
      disabled={option.disabled}
      onPointerMove={option.disabled ? undefined : onPoint}
      onClick={onChoose}
      className="flex w-full items-center gap-2 rounded-md px-2.5 py-1.5 text-left focus:bg-accent focus-visible:outline-none disabled:opacity-50"
    >
      {option.leading}
      <span className="flex-1 whitespace-nowrap">
        {option.label}
        <span className="block text-xs text-muted-foreground">{option.description}</span>
      </span>
      <Check className={cn("text-primary", !selected && "invisible")} />
    </button>
  );
}
