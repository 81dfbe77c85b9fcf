import { act, renderHook } from "@testing-library/react";
import { expect, test, vi } from "vitest";
import { initThemeMode, useThemeMode } from "./mode";

const isDark = () => document.documentElement.classList.contains("dark");

test("the window follows the system's scheme until the user forces one", () => {
  const scheme = Object.assign(new EventTarget(), { matches: true });
  const setSystemDark = (dark: boolean) => {
    scheme.matches = dark;
    scheme.dispatchEvent(new Event("change"));
  };
  vi.stubGlobal("matchMedia", () => scheme);
  localStorage.setItem("theme-mode", "sepia");

  initThemeMode();
  expect(isDark()).toBe(true);
  setSystemDark(false);
  expect(isDark()).toBe(false);

  const { result } = renderHook(useThemeMode);
  act(() => result.current[1]("dark"));
  setSystemDark(false);
  expect([result.current[0], isDark()]).toEqual(["dark", true]);
});
