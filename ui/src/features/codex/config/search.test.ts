import { describe, expect, it } from "vitest";
import { clampMatch, findMatches, stepMatch } from "./search";

describe("findMatches", () => {
  it.each([
    ["a literal dot only", "model = gpt.5\nx = gpt-5", ".", [[11, 12]]],
    [
      "any case",
      "Model model MODEL",
      "model",
      [
        [0, 5],
        [6, 11],
        [12, 17],
      ],
    ],
    [
      "no overlaps",
      "aaaa",
      "aa",
      [
        [0, 2],
        [2, 4],
      ],
    ],
    ["brackets and stars", "[model_providers.*]", "[model_providers.*]", [[0, 19]]],
    [
      "beyond the BMP",
      "😀x😀",
      "😀",
      [
        [0, 2],
        [3, 5],
      ],
    ],
    ["nothing for an empty query", "abc", "", []],
  ])("finds %s", (_, text, query, expected) => {
    expect(findMatches(text, query).map((m) => [m.start, m.end])).toEqual(expected);
  });
});

describe("moving between matches", () => {
  it("wraps at both ends and follows a shrinking list", () => {
    expect(stepMatch(2, 1, 3)).toBe(0);
    expect(stepMatch(0, -1, 3)).toBe(2);
    expect(clampMatch(4, 2)).toBe(1);
    expect(clampMatch(3, 0)).toBe(0);
  });
});
