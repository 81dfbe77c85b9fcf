import { create } from "zustand";
import { storedText } from "@/frame/storage";

export type ThemeMode = "system" | "light" | "dark";

const storedMode = storedText("theme-mode");
const systemScheme = () => window.matchMedia("(prefers-color-scheme: dark)");

export function readThemeMode(): ThemeMode {
  const mode = storedMode.read();
  return mode === "light" || mode === "dark" ? mode : "system";
}

export function applyThemeMode(mode: ThemeMode): void {
  const dark = mode === "dark" || (mode === "system" && systemScheme().matches);
  document.documentElement.classList.toggle("dark", dark);
}

/** Applies the stored mode, and follows the system's scheme for as long as the window lives. */
export function initThemeMode(): void {
  const apply = () => applyThemeMode(readThemeMode());
  apply();
  systemScheme().addEventListener("change", apply);
}

const useMode = create<ThemeMode>(readThemeMode);

function setThemeMode(wanted: ThemeMode): void {
  storedMode.write(wanted);
  // Read back: a mode that could not be stored does not take effect.
  const mode = readThemeMode();
  applyThemeMode(mode);
  useMode.setState(mode, true);
}

export function useThemeMode(): [ThemeMode, (mode: ThemeMode) => void] {
  return [useMode(), setThemeMode];
}
