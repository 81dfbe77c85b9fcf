import * as Popover from "@radix-ui/react-popover";
import {
  createContext,
  type KeyboardEvent,
  type ReactNode,
  useContext,
  useEffect,
  useId,
  useRef,
  useState,
} from "react";
import { cn } from "./cn";

const REACH_PX = 12;
const CLOSE_DELAY_MS = 150;

/** The ids of the enclosing cards, joined: the path of a nested card begins with its parent's. */
const PathContext = createContext("");

/** The trigger and the card with this path, and those of every card nested in it. */
const zonesOf = (path: string) => [...document.querySelectorAll(`[data-hover-card^="${path}"]`)];

function isNear(zone: Element, { clientX, clientY }: PointerEvent): boolean {
  const { left, right, top, bottom } = zone.getBoundingClientRect();
  return Math.max(left - clientX, clientX - right, top - clientY, clientY - bottom) <= REACH_PX;
}

/** Closes the card once both the pointer and the focus have stayed away for a moment. */
function useCloseWhenLeft(path: string, open: boolean, setOpen: (open: boolean) => void): void {
  useEffect(() => {
    if (!open) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stay = () => {
      clearTimeout(timer);
      timer = undefined;
    };
    const leave = () => {
      timer ??= setTimeout(() => {
        timer = undefined;
        if (!zonesOf(path).some((zone) => zone.contains(document.activeElement))) setOpen(false);
      }, CLOSE_DELAY_MS);
    };
    const follow = (event: PointerEvent) =>
      zonesOf(path).some((zone) => isNear(zone, event)) ? stay() : leave();

    const page = document.documentElement;
    page.addEventListener("pointermove", follow);
    page.addEventListener("pointerleave", leave);
    return () => {
      stay();
      page.removeEventListener("pointermove", follow);
      page.removeEventListener("pointerleave", leave);
    };
  }, [path, open, setOpen]);
}

interface HoverCardProps {
  /** An element in it that is marked `data-autofocus` gets the focus from the keyboard. */
  content: ReactNode;
  align?: "start" | "center" | "end";
  /** The name of a trigger that is only an icon. */
  "aria-label"?: string;
  className?: string;
  children: ReactNode;
}

/** A card with details that shows while its trigger is pointed at or focused. */
export function HoverCard({ content, align = "center", className, ...rest }: HoverCardProps) {
  const path = useContext(PathContext) + useId();
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLSpanElement>(null);
  const card = useRef<HTMLDivElement>(null);
  useCloseWhenLeft(path, open, setOpen);

  function enterCard(event: KeyboardEvent) {
    if (!["Enter", " ", "ArrowDown"].includes(event.key)) return;
    event.preventDefault();
    setOpen(true);
    requestAnimationFrame(() =>
      card.current?.querySelector<HTMLElement>("[data-autofocus]")?.focus(),
    );
  }

  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Anchor asChild>
        <span
          ref={trigger}
          role="button"
          tabIndex={0}
          aria-expanded={open}
          data-hover-card={path}
          onPointerEnter={() => setOpen(true)}
          onFocus={() => setOpen(true)}
          onKeyDown={enterCard}
          className="inline-flex cursor-help items-center gap-1 rounded-sm"
          {...rest}
        />
      </Popover.Anchor>
      <Popover.Portal>
        <Popover.Content
          ref={card}
          role="group"
          data-hover-card={path}
          align={align}
          sideOffset={8}
          collisionPadding={8}
          onOpenAutoFocus={(event) => event.preventDefault()}
          onCloseAutoFocus={(event) => event.preventDefault()}
          onEscapeKeyDown={() => {
            if (card.current?.contains(document.activeElement)) trigger.current?.focus();
          }}
          onInteractOutside={(event) => {
            if (trigger.current?.contains(event.target as Node)) event.preventDefault();
          }}
          className={cn("floating max-w-xs animate-fade p-3 text-xs", className)}
        >
          <PathContext.Provider value={path}>{content}</PathContext.Provider>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
