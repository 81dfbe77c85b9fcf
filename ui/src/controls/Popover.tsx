import * as Radix from "@radix-ui/react-popover";
import { type ReactElement, type ReactNode, useRef } from "react";
import { cn } from "./cn";

interface PopoverProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  /** One button that takes a ref. */
  trigger: ReactElement;
  /**
   * With `anchor`, the trigger is an element that holds buttons of its own, which open and close
   * the panel through `onOpenChange`; presses inside it do not count as outside.
   */
  anchor?: boolean;
  "aria-label": string;
  side?: "top" | "bottom";
  align?: "start" | "center" | "end";
  className?: string;
  children: ReactNode;
}

/** A panel that opens from a button, and closes on Escape or when a press or focus goes outside. */
export function Popover({ open, onOpenChange, trigger, anchor, className, ...rest }: PopoverProps) {
  const anchorRef = useRef<HTMLDivElement>(null);
  return (
    <Radix.Root open={open} onOpenChange={onOpenChange}>
      {anchor ? (
        <Radix.Anchor ref={anchorRef} asChild>
          {trigger}
        </Radix.Anchor>
      ) : (
        <Radix.Trigger asChild>{trigger}</Radix.Trigger>
      )}
      <Radix.Portal>
        <Radix.Content
          align="start"
          sideOffset={8}
          collisionPadding={16}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            (event.target as HTMLElement).focus();
          }}
          onInteractOutside={(event) => {
            if (anchorRef.current?.contains(event.target as Node)) event.preventDefault();
          }}
          className={cn(
            "floating max-h-[var(--radix-popover-content-available-height)] max-w-[calc(100vw-2rem)] animate-fade overflow-y-auto p-3",
            className,
          )}
          {...rest}
        />
      </Radix.Portal>
    </Radix.Root>
  );
}
