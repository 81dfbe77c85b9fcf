import { beforeEach, expect, test } from "vitest";
import { setSession } from "@/frame/session/current";
import {
  forgetRelayInjection,
  hasRelayConsent,
  injectionSelection,
  isCustomRelayInEffect,
  readInjectionSettings,
  readRelayMode,
  readRelaySource,
  recordRelayConsent,
  saveRelayInjection,
  setRelayMode,
  setRelaySource,
} from "./settings";

const INJECTION = "pelmora.customRelay.injection.user-1";

beforeEach(async () => {
  localStorage.clear();
  await setSession({ token: "t", user: { id: "user-1", phone: "13800000000" } });
});

test("the choices are kept for each user, and the defaults are not stored", async () => {
  setRelaySource("custom");
  setRelayMode("inject");
  expect(localStorage.getItem("pelmora.customRelay.source.user-1")).toBe("custom");
  expect(localStorage.getItem("pelmora.customRelay.mode.user-1")).toBe("inject");
  setRelayMode("exclusive");
  expect(localStorage.getItem("pelmora.customRelay.mode.user-1")).toBeNull();
  expect(isCustomRelayInEffect()).toBe(true);

  await setSession(null);
  expect([readRelaySource(), readRelayMode()]).toEqual(["morapel", "exclusive"]);
  setRelaySource("custom");
  expect(localStorage.length).toBe(1);
});

test("older injection settings are read, and written back in the present form", () => {
  localStorage.setItem(
    INJECTION,
    JSON.stringify({ version: 2, providers: { one: ["m", " m ", ""], morapel: ["x"] } }),
  );
  expect([...readInjectionSettings()]).toEqual([
    ["one", { enabled: true, customModels: ["m"], modelReasoning: {} }],
  ]);
  saveRelayInjection("two", { enabled: false, customModels: ["n"] });
  expect(JSON.parse(localStorage.getItem(INJECTION)!)).toEqual({
    version: 3,
    providers: {
      one: { enabled: true, customModels: ["m"], modelReasoning: {} },
      two: { enabled: false, customModels: ["n"], modelReasoning: {} },
    },
  });

  localStorage.setItem(INJECTION, JSON.stringify({ old: ["a"], empty: [] }));
  expect([...injectionSelection().keys()]).toEqual(["old"]);
  saveRelayInjection("old", { enabled: false, customModels: [] });
  expect(localStorage.getItem(INJECTION)).toBeNull();
  expect(forgetRelayInjection("old")).toBe(false);

  // Our own service's entry counts for nothing.
  setRelayMode("inject");
  localStorage.setItem(INJECTION, JSON.stringify({ version: 3, providers: { morapel: {} } }));
  expect(isCustomRelayInEffect()).toBe(false);
});

test("a consent holds only for the address that the user saw", () => {
  recordRelayConsent("r1", "https://a.example/v1");
  expect(hasRelayConsent("r1", "https://a.example/v1")).toBe(true);
  expect(hasRelayConsent("r1", "https://b.example/v1")).toBe(false);
  expect(JSON.parse(localStorage.getItem("pelmora.customRelay.consent.user-1")!)).toEqual({
    r1: "https://a.example/v1",
  });
});
