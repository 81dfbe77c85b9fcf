import { Inbox, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

interface EmptyStateProps {
  icon?: LucideIcon;
  title: string;
  description?: string;
  action?: ReactNode;
}

/** Stands in for a list or a chart that has nothing to show. */
export function EmptyState({ icon: Icon = Inbox, title, description, action }: EmptyStateProps) {
  return (
    <div className="flex flex-col items-center px-6 py-10 text-center text-muted-foreground">
      <span className="mb-3 grid size-11 place-items-center rounded-full bg-muted">
        <Icon className="size-5" />
      </span>
      <p className={description && "font-medium text-foreground"}>{title}</p>
      {description && <p className="mt-1 max-w-sm text-xs">{description}</p>}
      {action && <div className="mt-4">{action}</div>}
    </div>
  );
}
