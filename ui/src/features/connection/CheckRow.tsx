import { CircleCheck, CircleX, TriangleAlert } from "lucide-react";
import type { ReactNode } from "react";
import { Badge, cn, Spinner } from "@/controls";

export type CheckState = "ok" | "fail" | "warn" | "pending";

const ICONS = {
  ok: <CircleCheck className="size-4 text-success" aria-hidden />,
  fail: <CircleX className="size-4 text-destructive" aria-hidden />,
  warn: <TriangleAlert className="size-4 text-warning" aria-hidden />,
  pending: <Spinner />,
};

interface CheckRowProps {
  state: CheckState;
  label: string;
  hint?: string;
  badge?: string;
  actions?: ReactNode;
}

/** One line of a check: its state, what it is about, and what the user can do. */
export function CheckRow({ state, label, hint, badge, actions }: CheckRowProps) {
  return (
    <li
      data-check={state}
      className="flex items-start gap-3 border-b border-border py-3 last:border-0"
    >
      <span className="mt-0.5">{ICONS[state]}</span>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2 font-medium">
          {label}
          {badge && <Badge tone="primary">{badge}</Badge>}
        </div>
        {hint && <p className={cn("mt-0.5 text-xs text-muted-foreground")}>{hint}</p>}
      </div>
      {actions && <div className="flex shrink-0 gap-2">{actions}</div>}
    </li>
  );
}
