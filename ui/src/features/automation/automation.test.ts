import { expect, test } from "vitest";
import { latestSteps, withLogEntry } from "./AutomationView";
import type { OperationLog } from "./commands";

const entry = (id: string, atMs: number, status: string): OperationLog => ({
  id,
  atMs,
  method: "desktop.open",
  status,
});

test("takes each announced entry once and keeps the newest 200", () => {
  const first = entry("a", 1, "pending");
  expect(withLogEntry([first], { ...first })).toEqual([first]);
  const many = Array.from({ length: 200 }, (_, index) => entry(`e${index}`, index, "completed"));
  const grown = withLogEntry(many, entry("last", 999, "pending"));
  expect(grown).toHaveLength(200);
  expect(grown[0]?.id).toBe("e1");
  expect(grown.at(-1)?.id).toBe("last");
});

test("shows one row per operation with its latest step, newest operation first", () => {
  const rows = latestSteps([
    entry("a", 1, "pending"),
    entry("b", 2, "pending"),
    entry("a", 3, "completed"),
  ]);
  expect(rows.map(({ id, status }) => `${id}:${status}`)).toEqual(["a:completed", "b:pending"]);
});
