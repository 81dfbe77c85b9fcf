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
        "flex min-h-9 w-full shrink-0 items-center gap-2.5 rounded-lg px-3 py-1.5 text-left leading-5 transition-colors focus-visible:outline-offset-0",
        active
          ? "bg-card font-medium shadow-sm ring-1 ring-border dark:bg-foreground/[0.08] dark:ring-0"
          : "text-muted-foreground hover:bg-foreground/5 hover:text-foreground",
      )}
      {...rest}
    >
      <Icon className={cn("shrink-0", active && "text-primary")} />
      {/* A long name takes a second line in a narrow sidebar rather than lose its end. */}
      <span className="line-clamp-2 flex-1">{label}</span>
      {children}
    </button>
  );
});
