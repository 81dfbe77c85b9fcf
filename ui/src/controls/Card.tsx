import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "./cn";

interface CardProps {
  title?: string;
  description?: ReactNode;
  /** Buttons or badges, to the right of the title. */
  actions?: ReactNode;
  className?: string;
  children?: ReactNode;
}

/** The surface that a page's content lies on. */
export function Card({ title, description, actions, className, children }: CardProps) {
  return (
    <section aria-label={title} className={cn("surface space-y-4 p-5", className)}>
      {title && (
        <header className="flex flex-wrap items-center justify-between gap-x-4 gap-y-2">
          <div className="min-w-0 flex-1">
            <h2 className="text-[0.9375rem] font-semibold">{title}</h2>
            {description && <p className="mt-1 text-xs text-muted-foreground">{description}</p>}
          </div>
          {actions && <div className="flex items-center gap-2">{actions}</div>}
        </header>
      )}
      {children}
    </section>
  );
}

/** A group of cards under a small ruled heading. */
export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="space-y-3">
      <h2 className="flex items-center gap-3 text-xs font-medium text-muted-foreground after:flex-1 after:border-t">
        {title}
      </h2>
      {children}
    </section>
  );
}

interface SettingRowProps {
  icon?: LucideIcon;
  title: string;
  description?: ReactNode;
  /** The switch, button or other control on the right. */
  control?: ReactNode;
  /** Notes and errors, under the row. */
  children?: ReactNode;
}

/** A card for one setting: what it is on the left, its control on the right. */
export function SettingRow({ icon: Icon, title, description, control, children }: SettingRowProps) {
  return (
    <div className="surface space-y-3 px-5 py-4">
      <div className="flex flex-wrap items-center gap-4">
        {Icon && (
          <span className="grid size-9 place-items-center rounded-lg bg-muted text-muted-foreground">
            <Icon />
          </span>
        )}
        <div className="min-w-40 flex-1">
          <h3 className="font-medium">{title}</h3>
          {description && <p className="mt-0.5 text-xs text-muted-foreground">{description}</p>}
        </div>
        {control}
      </div>
      {children}
    </div>
  );
}
