// The custom range's dates and the month grid that they are picked from.

import { localDate } from "./rollups";

const GRID_DAYS = 42;

/** The first day of a month, at noon, which every day has whatever the clocks do. */
export const monthOf = (date: string) => new Date(`${date.slice(0, 7)}-01T12:00`);

export const shiftMonth = (month: Date, by: number) =>
  new Date(month.getFullYear(), month.getMonth() + by, 1, 12);

/** Six weeks from the Sunday on or before the first of `month`. */
export function monthGrid(month: Date): string[] {
  const day = new Date(month.getFullYear(), month.getMonth(), 1 - month.getDay(), 12);
  return Array.from({ length: GRID_DAYS }, () => {
    const date = localDate(day);
    day.setDate(day.getDate() + 1);
    return date;
  });
}

export const slashed = (date: string) => date.replaceAll("-", "/");

export type Side = "start" | "end";

export interface Picking {
  start: string;
  end: string;
  editing: Side;
  open: boolean;
}

/** The month to show when the picker opens from `side`. */
export function monthToShow({ start, end }: Picking, side: Side, today = localDate()): Date {
  const first = side === "start" ? start || end : end || start;
  return monthOf(first || today);
}

/** After `day` was chosen. */
export function chooseDay(picking: Picking, day: string): Picking {
  const { start, editing } = picking;
  if (editing === "start") {
    const endGoes = !picking.end || day > picking.end;
    return endGoes
      ? { start: day, end: "", editing: "end", open: true }
      : { ...picking, start: day, open: false };
  }
  if (start && day < start) return { start: day, end: "", editing: "end", open: true };
  return start
    ? { ...picking, end: day, open: false }
    : { ...picking, end: day, editing: "start", open: true };
}

export const isComplete = ({ start, end }: Pick<Picking, "start" | "end">) =>
  Boolean(start && end) && start <= end;
