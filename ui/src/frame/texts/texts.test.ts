import { expect, test } from "vitest";
import { defineTexts } from ".";

const { translate } = defineTexts({ "model.moved": "{from} → {to}，已改用 {to}" });

test("placeholders are filled everywhere, literally and in one pass", () => {
  expect(translate("model.moved", { from: 0, to: false })).toBe("0 → false，已改用 false");
  expect(translate("model.moved", { from: "{to}", to: "$&" })).toBe("{to} → $&，已改用 $&");
});

test("an unknown stored language falls back to Chinese", () => {
  localStorage.setItem("lang", "en");
  expect(translate("common.cancel")).toBe("取消");
});

test("what the compiler refuses stays visible at run time", () => {
  // @ts-expect-error: no such key
  expect(translate("no.such.key")).toBe("no.such.key");
  // @ts-expect-error: `to` is missing
  expect(translate("model.moved", { from: "A" })).toBe("A → {to}，已改用 {to}");
});
