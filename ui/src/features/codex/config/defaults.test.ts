import { expect, it } from "vitest";
import { canSaveDefaults, effortChoices, effortIncompatible, modelChoices } from "./defaults";

const OPTIONS = [
  { id: "gpt-5", name: "GPT-5", defaultEffort: "medium", efforts: ["low", "medium", "high"] },
  { id: "mini", name: "Mini", defaultEffort: null, efforts: ["low"] },
];

it("puts a current model that the menu lacks first, as its id", () => {
  expect(modelChoices(OPTIONS, "gpt-4o", "请选择模型").map((c) => c.value)).toEqual([
    "gpt-4o",
    "gpt-5",
    "mini",
  ]);
  expect(modelChoices(OPTIONS, "gpt-5", "请选择模型")).toHaveLength(2);
});

it("refuses a model whose efforts lack the current effort until the effort changes", () => {
  const expected = { model: "gpt-5", effort: "high" };
  const toMini = { model: "mini", effort: "high" };
  expect(effortIncompatible(OPTIONS, toMini)).toBe(true);
  expect(canSaveDefaults(OPTIONS, toMini, expected)).toBe(false);
  expect(effortChoices(OPTIONS, toMini, "跟随模型默认值")).toEqual([
    { value: "", label: "跟随模型默认值" },
    { value: "high", label: "high", disabled: true },
    { value: "low", label: "low" },
  ]);
  expect(canSaveDefaults(OPTIONS, { model: "gpt-5", effort: null }, expected)).toBe(true);
  expect(
    canSaveDefaults(OPTIONS, { model: "mini", effort: null }, { ...toMini, effort: null }),
  ).toBe(false);
  expect(canSaveDefaults(OPTIONS, { model: "gpt-4o", effort: null }, expected)).toBe(false);
});
