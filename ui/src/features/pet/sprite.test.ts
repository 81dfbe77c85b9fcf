import { expect, test } from "vitest";
import { GAZE_LABELS, gazeCell, gazeDirection, motionFrame } from "./sprite";
import { followPointer } from "./usePointerGaze";

test.each([
  [{ x: 0, y: -1 }, "000", { row: 9, column: 0 }],
  [{ x: 1, y: 0 }, "090", { row: 9, column: 4 }],
  [{ x: 0, y: 1 }, "180", { row: 10, column: 0 }],
  [{ x: -0.5, y: -0.5 }, "315", { row: 10, column: 6 }],
  [{ x: 0.2, y: -0.05 }, "067.5", { row: 9, column: 3 }],
])("the gaze %j looks toward %s", (gaze, label, cell) => {
  const direction = gazeDirection(gaze);
  expect(GAZE_LABELS[direction!]).toBe(label);
  expect(gazeCell(direction!)).toEqual(cell);
});

test("inside the dead zone the gaze points nowhere", () => {
  expect(gazeDirection({ x: 0.05, y: 0.05 })).toBeNull();
  expect(gazeDirection({ x: 0, y: 0 })).toBeNull();
});

test("the gaze eases toward the pointer and is shown in steps of 0.05", () => {
  // 640 px to the right is beyond the reach: the target is 1, and a step goes 0.32 of the way.
  const first = followPointer({ x: 0, y: 0 }, { x: 740, y: 100 }, { x: 100, y: 100 });
  expect(first.smoothed).toEqual({ x: 0.32, y: 0 });
  expect(first.shown).toEqual({ x: 0.3, y: 0 });
  const second = followPointer(first.smoothed, { x: 740, y: 100 }, { x: 100, y: 100 });
  expect(second.shown.x).toBe(0.55);
});

test.each([
  // "rest" loops: 280 + 110 + 110 + 140 + 140 + 320 = 1100.
  ["rest", 0, false, 0, 280],
  ["rest", 300, false, 1, 90],
  ["rest", 1100 + 300, false, 1, 90],
  // "greet" holds its last frame once played.
  ["greet", 5000, false, 3, null],
  ["working", 0, true, 11, null],
  ["unknown", 300, false, 1, 90],
  // Names that every object answers to are no motions either.
  ["toString", 300, false, 1, 90],
  ["__proto__", 300, false, 1, 90],
])("%s at %i ms (reduced %s) shows column %i", (motion, elapsed, reduced, column, next) => {
  const frame = motionFrame(motion, elapsed, reduced);
  expect(frame.cell.column).toBe(column);
  expect(frame.nextInMs).toBe(next);
});
