import {
  ChevronDown,
  ChevronUp,
  CircleCheck,
  CircleX,
  ExternalLink,
  Hourglass,
  ListTodo,
  LoaderCircle,
} from "lucide-react";
import { type PointerEvent, useEffect, useRef, useState } from "react";
import { cn } from "@/controls/cn";
import {
  type PetPanelItem,
  type PetPanelState,
  type PetTaskState,
  petCommands,
  petEvents,
} from "./commands";
import { OTHER_TASKS } from "./panelInput";
import { dragPet, restorePanel } from "./PetOverlay";

const LISTED = 3;

const INITIAL: PetPanelState = {
  items: [],
  total: 0,
  completed: 0,
  expanded: true,
  overflowExpanded: false,
  compact: false,
  placement: "above",
};

const STATUS: Record<PetTaskState, { label: string; icon: typeof ListTodo; tone: string }> = {
  working: { label: "正在执行", icon: LoaderCircle, tone: "text-primary animate-spin" },
  waiting: { label: "等待输入", icon: Hourglass, tone: "text-warning" },
  success: { label: "已完成", icon: CircleCheck, tone: "text-success" },
  failure: { label: "执行失败", icon: CircleX, tone: "text-destructive" },
};

/** Rows grouped by project, in the order in which each project first appears. */
export function groupRows(rows: PetPanelItem[]): { project: string; rows: PetPanelItem[] }[] {
  const groups = new Map<string, PetPanelItem[]>();
  for (const row of rows) {
    const project = row.projectName.trim() || OTHER_TASKS;
    groups.set(project, [...(groups.get(project) ?? []), row]);
  }
  return [...groups].map(([project, grouped]) => ({ project, rows: grouped }));
}

const rowTip = (row: PetPanelItem, failed: boolean) =>
  failed
    ? "无法打开对应的 ChatGPT 会话，请稍后重试。"
    : row.threadHash
      ? `在 ChatGPT 中打开：${row.title}`
      : row.title;

/** The page of the task panel's window. */
export function PetTaskPanel() {
  const [panel, setPanel] = useState<PetPanelState>(INITIAL);
  const [opening, setOpening] = useState<string | null>(null);
  const [failed, setFailed] = useState<ReadonlySet<string>>(new Set());
  const busy = useRef({ toggle: false, overflow: false, drag: false, open: false });

  useEffect(() => {
    // A failed opening marks its row while the row is listed: a task that went and later runs
    // again in its thread is a new row, which nobody tried to open yet.
    const take = (next: PetPanelState) => {
      setPanel(next);
      const listed = new Set(next.items.map((row) => row.key));
      setFailed((marks) =>
        [...marks].every((key) => listed.has(key))
          ? marks
          : new Set([...marks].filter((key) => listed.has(key))),
      );
    };
    const stop = petEvents.onTaskPanel(take);
    petCommands
      .taskPanelSnapshot()
      .then(take)
      .catch((error) => console.error("Failed to initialize Desktop pet task panel", error));
    return stop;
  }, []);

  const shown = panel.overflowExpanded ? panel.items : panel.items.slice(0, LISTED);
  const percent = panel.total > 0 ? (panel.completed / panel.total) * 100 : 0;

  const open = async (row: PetPanelItem) => {
    if (!row.threadHash || busy.current.open) return;
    busy.current.open = true;
    setOpening(row.key);
    setFailed((marks) => new Set([...marks].filter((key) => key !== row.key)));
    try {
      await petCommands.openTask(row.threadHash, row.state === "success" ? row.key : null);
    } catch {
      setFailed((marks) => new Set(marks).add(row.key));
    } finally {
      busy.current.open = false;
      setOpening(null);
    }
  };

  const once = async (kind: "toggle" | "overflow", action: () => Promise<unknown>, log: string) => {
    if (busy.current[kind]) return;
    busy.current[kind] = true;
    await action().catch((error) => console.error(log, error));
    busy.current[kind] = false;
  };

  const onHeaderDown = (event: PointerEvent<HTMLElement>) => {
    if (event.button !== 0 || busy.current.drag) return;
    if ((event.target as HTMLElement).closest("button")) return;
    busy.current.drag = true;
    void dragPet(
      "taskPanel",
      "Failed to compact Desktop pet task panel",
      "Failed to drag Desktop pet from task panel",
    )
      .then(() => restorePanel("taskPanel"))
      .finally(() => (busy.current.drag = false));
  };

  const body = panel.expanded && !panel.compact;
  return (
    <main
      className={cn(
        "flex h-screen w-screen flex-col overflow-hidden rounded-xl border bg-card/95 text-card-foreground shadow-lg",
        panel.placement === "below" ? "justify-start" : "justify-end",
      )}
      data-placement={panel.placement}
    >
      <header
        className="flex h-[40px] shrink-0 cursor-grab select-none items-center gap-2 px-3 active:cursor-grabbing"
        onPointerDown={onHeaderDown}
      >
        <ListTodo className="size-4 text-primary" aria-hidden />
        <span className="text-sm font-semibold">任务</span>
        <div
          className="ml-auto flex items-center gap-2"
          role="img"
          aria-label={`已完成 ${panel.completed} 项，共 ${panel.total} 项`}
        >
          <span className="text-xs tabular-nums text-muted-foreground">
            {panel.completed}/{panel.total}
          </span>
          <span className="h-1.5 w-14 overflow-hidden rounded-full bg-muted">
            <span
              className="block h-full rounded-full bg-success transition-[width]"
              style={{ width: `${percent}%` }}
            />
          </span>
        </div>
        <button
          type="button"
          className="grid size-6 place-items-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground"
          aria-label={panel.expanded ? "收起任务面板" : "展开任务面板"}
          title={panel.expanded ? "收起任务面板" : "展开任务面板"}
          onClick={() =>
            void once(
              "toggle",
              () => petCommands.setTaskPanelExpanded(!panel.expanded),
              "Failed to toggle Desktop pet task panel",
            )
          }
        >
          {panel.expanded ? <ChevronDown /> : <ChevronUp />}
        </button>
      </header>
      {body && (
        <div className="flex min-h-0 flex-1 flex-col overflow-y-auto px-2 pb-1">
          <div className="flex flex-col gap-1">
            {groupRows(shown).map((group) => (
              <section key={group.project} className="flex flex-col">
                <h2 className="flex h-5 items-center truncate px-1 text-[11px] font-medium text-muted-foreground">
                  {group.project}
                </h2>
                {group.rows.map((row) => {
                  const status = STATUS[row.state];
                  const Icon = status.icon;
                  const tip = rowTip(row, failed.has(row.key));
                  return (
                    <button
                      key={row.key}
                      type="button"
                      className="group flex h-8 items-center gap-2 rounded-md px-1.5 text-left text-[13px] enabled:hover:bg-accent disabled:opacity-60"
                      title={tip}
                      aria-label={rowTip(row, false)}
                      disabled={!row.threadHash || opening !== null}
                      onClick={() => void open(row)}
                    >
                      <Icon className={cn("size-4", status.tone)} aria-label={status.label} />
                      <span className="min-w-0 flex-1 truncate">{row.title}</span>
                      {opening === row.key ? (
                        <LoaderCircle className="size-3.5 animate-spin text-muted-foreground" />
                      ) : (
                        <ExternalLink className="size-3.5 text-muted-foreground opacity-0 group-enabled:group-hover:opacity-100" />
                      )}
                    </button>
                  );
                })}
              </section>
            ))}
          </div>
          {panel.total > LISTED && (
            <button
              type="button"
              className="flex h-5 items-center justify-center rounded-md text-[11px] text-muted-foreground hover:text-foreground"
              onClick={() =>
                void once(
                  "overflow",
                  () => petCommands.setTaskPanelOverflowExpanded(!panel.overflowExpanded),
                  "Failed to toggle Desktop pet task overflow",
                )
              }
            >
              {panel.overflowExpanded
                ? "收起其余任务"
                : `另有 ${panel.total - shown.length} 项任务`}
            </button>
          )}
        </div>
      )}
    </main>
  );
}
