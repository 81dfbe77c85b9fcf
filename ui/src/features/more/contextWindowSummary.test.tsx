import { act, renderHook } from "@testing-library/react";
import { expect, test } from "vitest";
import {
  contextWindowSummary,
  EMPTY_SUMMARY,
  formatWindowSize,
  publishContextWindowSummary,
  useContextWindowSummary,
} from "./contextWindowSummary";
import { labFlag, setLabFlag, useLabFlag } from "./labFlags";
import { contextWindowTip } from "./MoreFeaturesNav";
import { translate } from "./texts";

test("window sizes read in thousands below a million, in millions from there", () => {
  const cases = [
    [1_000_000, "1M"],
    [1_500_000, "1.5M"],
    [272_000, "272K"],
    [400_499, "400K"],
    [999_999, "1000K"],
  ] as const;
  for (const [tokens, text] of cases) expect(formatWindowSize(tokens)).toBe(text);
});

test("the summary takes the largest override, and tells its readers only of a change", () => {
  const { result } = renderHook(() => useContextWindowSummary());
  const setting = {
    activeOverrides: [300_000, 400_000],
    mode: "global" as const,
    billingThreshold: 272_000,
  };
  act(() => publishContextWindowSummary(setting));
  const first = result.current;
  expect(first).toEqual({
    adjusted: true,
    peak: 400_000,
    count: 2,
    mode: "global",
    threshold: 272_000,
    overThreshold: true,
  });
  expect(formatWindowSize(first.peak)).toBe("400K");
  act(() => publishContextWindowSummary({ ...setting, activeOverrides: [400_000, 300_000] }));
  expect(result.current).toBe(first);
  expect(contextWindowTip(translate, first)).toBe(
    "上下文上限已调整为 400,000 tokens；超过 272,000 tokens 的部分由 OpenAI 按更高单价计价。",
  );
  act(() =>
    publishContextWindowSummary({ ...setting, mode: "perModel", billingThreshold: 500_000 }),
  );
  expect(contextWindowTip(translate, result.current)).toBe(
    "已按模型分别调整上下文上限：共 2 个模型，最高 400,000 tokens。",
  );
  act(() => publishContextWindowSummary({ ...setting, activeOverrides: [] }));
  expect(contextWindowSummary()).toBe(EMPTY_SUMMARY);
});

test("a lab flag is on only while its key holds 1, and its readers follow it", () => {
  const { result } = renderHook(() => useLabFlag("pet"));
  expect(result.current).toBe(false);
  act(() => setLabFlag("pet", true));
  expect(result.current).toBe(true);
  expect(localStorage.getItem("pelmora.lab.pet")).toBe("1");
  act(() => setLabFlag("pet", false));
  expect(localStorage.getItem("pelmora.lab.pet")).toBeNull();
  localStorage.setItem("pelmora.lab.pet", "true");
  expect(labFlag("pet")).toBe(false);
});
