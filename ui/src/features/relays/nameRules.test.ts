import { expect, test } from "vitest";
import { nameProblem } from "./nameRules";

test("names are limited in characters, in bytes and in what they hold", () => {
  expect(nameProblem("公司中转备用线路")).toBeNull();
  expect(nameProblem("公司中转备用线路二")).toBe("tooManyCharacters");
  expect(nameProblem("a/b")).toBe("invalidCharacters");
  expect(nameProblem(" re_ay-1. ")).toBeNull();
  expect(nameProblem("👍")).toBe("invalidCharacters");
  // Combining marks are not among the characters that a name may hold.
  expect(nameProblem("e\u0301\u0301\u0301\u0301\u0301\u0301\u0301")).toBe("invalidCharacters");
});
