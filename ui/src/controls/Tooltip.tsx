import * as Radix from "@radix-ui/react-tooltip";
import { type ComponentPropsWithoutRef, forwardRef, type ReactElement } from "react";

const DELAY_MS = 400;

interface TooltipProps extends ComponentPropsWithoutRef<typeof Radix.Trigger> {
  /** Line breaks are kept. */
  text: string;
  side?: "top" | "right" | "bottom" | "left";
  /** One element that takes a ref. */
  children: ReactElement;
}

/**
 * A few words on hover and on keyboard focus. For anything richer, see `HoverCard`. Other props and
 * the ref go on to the element, so that a menu's or popover's trigger can carry a tooltip too.
 */
export const Tooltip = forwardRef<HTMLButtonElement, TooltipProps>(function Tooltip(
  { text, side, children, onFocus, ...rest },
  ref,
) {
  return (
    <Radix.Provider delayDuration={DELAY_MS} disableHoverableContent>
      <Radix.Root>
        <Radix.Trigger
          asChild
          ref={ref}
          {...rest}
          onFocus={(event) => {
            // Focus that a closing dialog or menu hands back after a click calls for no tooltip.
            if (!event.currentTarget.matches(":focus-visible")) event.preventDefault();
            onFocus?.(event);
          }}
        >
          {children}
        </Radix.Trigger>
        <Radix.Portal>
          <Radix.Content
            side={side}
            sideOffset={6}
            collisionPadding={8}
            className="z-50 max-w-xs animate-fade whitespace-pre-line rounded-md bg-foreground px-2.5 py-1.5 text-xs text-background shadow-floating"
          >
            {text}
          </Radix.Content>
        </Radix.Portal>
      </Radix.Root>
    </Radix.Provider>
  );
});
