import { expect, test } from "vitest";
import {
  formatClock,
  formatDate,
  formatDateTime,
  formatLongDateTime,
  formatMonth,
  formatShortDateTime,
} from "./dates";

test("every form writes local time with its own digits, whatever the system's language", () => {
  const at = new Date(2026, 11, 28, 23, 5, 7); // Late in the evening: no "PM", no 12-hour clock.
  const forms = [
    formatDate,
    formatShortDateTime,
    formatClock,
    formatDateTime,
    formatMonth,
    formatLongDateTime,
  ];
  expect(forms.map((format) => format(at))).toEqual([
    "2026-12-28",
    "12-28 23:05",
    "23:05:07",
    "2026-12-28 23:05:07",
    "2026年12月",
    "2026年12月28日 23:05",
  ]);
  // Early in the year, with the same as text and as a number.
  const early = new Date(2026, 2, 7, 9, 5, 3);
  expect(formatShortDateTime(early.toISOString())).toBe("03-07 09:05");
  expect(formatDateTime(early.getTime())).toBe("2026-03-07 09:05:03");
  expect(forms.map((format) => format("not a time"))).toEqual(["", "", "", "", "", ""]);
});
