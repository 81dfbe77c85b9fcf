import { ChevronLeft, ChevronRight, X } from "lucide-react";
import { useState } from "react";
import { Button, cn, IconButton, Popover } from "@/controls";
import { formatMonth } from "@/frame/dates";
import {
  chooseDay,
  monthGrid,
  monthOf,
  monthToShow,
  type Picking,
  shiftMonth,
  type Side,
  slashed,
} from "./calendar";
import { localDate } from "./rollups";
import { useI18n } from "./texts";

const WEEKDAYS = ["日", "一", "二", "三", "四", "五", "六"];

interface UsageDatePickerProps {
  start: string;
  end: string;
  setStart(date: string): void;
  setEnd(date: string): void;
}

/** Two buttons for the first and the last day of a range, and one month to pick them from. */
export function UsageDatePicker({ start, end, setStart, setEnd }: UsageDatePickerProps) {
  const { t } = useI18n();
  const [editing, setEditing] = useState<Side>("start");
  const [open, setOpen] = useState(false);
  const [month, setMonth] = useState(() => monthOf(localDate()));

  function openFrom(side: Side) {
    setEditing(side);
    setMonth(monthToShow({ start, end, editing, open }, side));
    setOpen(true);
  }

  function choose(day: string) {
    const next: Picking = chooseDay({ start, end, editing, open }, day);
    setStart(next.start);
    setEnd(next.end);
    setEditing(next.editing);
    setOpen(next.open);
  }

  function clear() {
    setStart("");
    setEnd("");
    setEditing("start");
    setMonth(monthOf(localDate()));
  }

  const sideButton = (side: Side) => {
    const date = side === "start" ? start : end;
    const empty = t(side === "start" ? "picker.chooseStart" : "picker.chooseEnd");
    return (
      <Button
        variant="outline"
        size="small"
        aria-pressed={open && editing === side}
        onClick={() => (open && editing === side ? setOpen(false) : openFrom(side))}
        className={cn("min-w-32 justify-start tabular-nums", !date && "text-muted-foreground")}
      >
        <span className="text-muted-foreground">{t(`picker.${side}`)}</span>
        {date ? slashed(date) : empty}
      </Button>
    );
  };

  return (
    <div className="flex flex-wrap items-center gap-2">
      <Popover
        anchor
        open={open}
        onOpenChange={setOpen}
        aria-label={t("picker.dialog")}
        trigger={
          <div className="flex flex-wrap items-center gap-2">
            {sideButton("start")}
            <span className="text-muted-foreground">~</span>
            {sideButton("end")}
          </div>
        }
      >
        <MonthPanel month={month} setMonth={setMonth} start={start} end={end} choose={choose} />
      </Popover>
      {(start || end) && <IconButton icon={X} label={t("picker.clear")} onClick={clear} />}
    </div>
  );
}

interface MonthPanelProps {
  month: Date;
  setMonth(month: Date): void;
  start: string;
  end: string;
  choose(day: string): void;
}

function MonthPanel({ month, setMonth, start, end, choose }: MonthPanelProps) {
  const { t } = useI18n();
  const today = localDate();
  const inMonth = localDate(month).slice(0, 7);
  return (
    <div className="w-64 space-y-2">
      <div className="flex items-center justify-between">
        <IconButton
          icon={ChevronLeft}
          label={t("picker.previous")}
          onClick={() => setMonth(shiftMonth(month, -1))}
        />
        <p className="text-sm font-medium">{formatMonth(month)}</p>
        <IconButton
          icon={ChevronRight}
          label={t("picker.next")}
          onClick={() => setMonth(shiftMonth(month, 1))}
        />
      </div>
      <div className="grid grid-cols-7 text-center text-2xs text-muted-foreground">
        {WEEKDAYS.map((day) => (
          <span key={day} className="py-1">
            {day}
          </span>
        ))}
      </div>
      <div className="grid grid-cols-7 gap-y-0.5">
        {monthGrid(month).map((day) => {
          const chosen = day === start || day === end;
          const between = Boolean(start && end) && start < day && day < end;
          return (
            <button
              key={day}
              type="button"
              aria-label={slashed(day)}
              aria-pressed={chosen}
              onClick={() => choose(day)}
              className={cn(
                "h-8 rounded-md text-xs tabular-nums transition-colors hover:bg-foreground/10",
                !day.startsWith(inMonth) && "text-muted-foreground/50",
                day === today && "ring-1 ring-inset ring-primary",
                between && "rounded-none bg-primary/10",
                chosen && "bg-primary font-medium text-primary-foreground hover:bg-primary/90",
              )}
            >
              {Number(day.slice(8))}
            </button>
          );
        })}
      </div>
    </div>
  );
}
