import type { LucideIcon } from "lucide-react";
import { type ButtonHTMLAttributes, forwardRef } from "react";
import { cn } from "@/controls";

interface NavItemProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  icon: LucideIcon;
  label: string;
  active: boolean;
}

/** An entry of the sidebar. `children` follow the label: a badge, say. */
export const NavItem = forwardRef<HTMLButtonElement, NavItemProps>(function NavItem(
  { icon: Icon, label, active, children, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type="button"
      aria-current={active ? "page" : undefined}
      className={cn(
        "flex h-9 w-full shrink-0 items-center gap-2.5 rounded-lg px-3 text-left transition-colors focus-visible:outline-offset-0",
        active
          ? "bg-card font-medium shadow-sm ring-1 ring-border dark:bg-foreground/[0.08] dark:ring-0"
          : "text-muted-foreground hover:bg-foreground/5 hover:text-foreground",
      )}
      {...rest}
    >
      <Icon className={cn(active && "text-primary")} />
      <span className="flex-1 truncate">{label}</span>
      {children}
    </button>
  );
});
