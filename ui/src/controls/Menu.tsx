import * as Radix from "@radix-ui/react-dropdown-menu";
import { Check, type LucideIcon } from "lucide-react";
import { type ReactElement, type ReactNode, useRef, useState } from "react";
import { cn } from "./cn";

interface MenuProps {
  /** One button that takes a ref. */
  trigger: ReactElement;
  side?: "top" | "bottom";
  align?: "start" | "end";
  className?: string;
  children: ReactNode;
}

/** A list of actions that opens from a button. */
export function Menu({ trigger, align = "start", className, ...rest }: MenuProps) {
  return (
    <Radix.Root modal={false}>
      <Radix.Trigger asChild>{trigger}</Radix.Trigger>
      <Radix.Portal>
        <Radix.Content
          loop
          align={align}
          sideOffset={6}
          collisionPadding={8}
          className={cn("floating min-w-48 animate-fade p-1", className)}
          {...rest}
        />
      </Radix.Portal>
    </Radix.Root>
  );
}

interface MenuItemProps {
  icon?: LucideIcon;
  /** Given for an item that is one of several choices. */
  checked?: boolean;
  /** A line under the item that says what it stands for. */
  description?: string;
  disabled?: boolean;
  /** The whole text, for an item whose text may be cut off. */
  title?: string;
  onSelect(): void;
  children: ReactNode;
}

export function MenuItem({ icon: Icon, checked, description, children, ...rest }: MenuItemProps) {
  return (
    <Radix.Item
      role={checked === undefined ? "menuitem" : "menuitemradio"}
      aria-checked={checked}
      className={cn(
        "flex cursor-pointer select-none items-center gap-2.5 rounded-md px-2.5 focus:bg-accent focus-visible:outline-none aria-disabled:cursor-default aria-disabled:opacity-50",
        description ? "max-w-80 py-1.5" : "h-9",
      )}
      {...rest}
    >
      {Icon && <Icon className="text-muted-foreground" />}
      {description ? (
        <span className="min-w-0 flex-1">
          <span className="block truncate">{children}</span>
          <span className="block text-2xs leading-4 text-muted-foreground">{description}</span>
        </span>
      ) : (
        <span className="flex-1 truncate">{children}</span>
      )}
      {checked && <Check className="text-primary" />}
    </Radix.Item>
  );
}

/**
 * A small action in a menu's heading, such as a link to where its choices are managed: like an
 * item, it can be reached with the arrow keys and closes the whole menu when chosen.
 */
export function MenuAction({ onSelect, children }: { onSelect(): void; children: ReactNode }) {
  return (
    <Radix.Item
      className="cursor-pointer select-none rounded font-medium text-primary hover:underline focus:underline focus-visible:outline-none"
      onSelect={onSelect}
    >
      {children}
    </Radix.Item>
  );
}

export function MenuSeparator() {
  return <Radix.Separator className="-mx-1 my-1 border-t" />;
}

const MENU_ROW =
  "flex h-9 cursor-pointer select-none items-center gap-2.5 rounded-md px-2.5 focus:bg-accent focus-visible:outline-none data-[state=open]:bg-accent";

/**
 * An entry that opens a further list beside the menu: on hover, when the keys reach it, or with
 * the arrow key into the list; a click toggles it. A click right after the pointer came over the
 * entry only opens it, since the hover may have opened the list a moment before; after a click
 * has closed it, the hover opens it again only once the pointer has left and come back. Reached
 * by the keys, the list shows while the focus stays on the entry.
 */
export function SubMenu({
  trigger,
  className,
  children,
}: {
  trigger: ReactNode;
  className?: string;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const entry = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // Whether a click now closes the list.
  const closes = useRef(false);
  // Whether a click closed the list while the pointer has stayed over the entry.
  const clickedShut = useRef(false);
  // Whether the pointer is over the entry, whose focus then follows the pointer, not the keys.
  const pointing = useRef(false);
  // Whether the list opened because the keys reached the entry, which keeps the focus.
  const shownOnly = useRef(false);
  return (
    <Radix.Sub
      open={open}
      onOpenChange={(next) => {
        if (!next || !clickedShut.current) setOpen(next);
      }}
    >
      <Radix.SubTrigger
        ref={entry}
        className={MENU_ROW}
        onPointerEnter={() => (closes.current = open)}
        onPointerMove={() => (pointing.current = true)}
        onPointerLeave={() => {
          pointing.current = false;
          clickedShut.current = false;
        }}
        onKeyDown={() => (clickedShut.current = false)}
        onFocus={(event) => {
          const fromList = list.current?.contains(event.relatedTarget as Node | null) ?? false;
          if (open || pointing.current || fromList) return;
          shownOnly.current = true;
          setOpen(true);
        }}
        onClick={(event) => {
          clickedShut.current = open && closes.current;
          closes.current = !clickedShut.current;
          if (clickedShut.current) {
            event.preventDefault();
            setOpen(false);
          }
        }}
      >
        {trigger}
      </Radix.SubTrigger>
      <Radix.Portal>
        <Radix.SubContent
          ref={list}
          sideOffset={8}
          collisionPadding={12}
          className={cn("floating min-w-48 animate-fade p-1", className)}
          // Opened for the keys that reached the entry, the list gives the focus back once it has
          // taken it in; the arrow key into the list moves it in.
          onFocus={(event) => {
            if (!shownOnly.current || event.target !== event.currentTarget) return;
            shownOnly.current = false;
            queueMicrotask(() => entry.current?.focus());
          }}
        >
          {children}
        </Radix.SubContent>
      </Radix.Portal>
    </Radix.Sub>
  );
}
