import { appWindow, type Size } from "@/frame/bridge";

const SIZES = {
  compact: { width: 760, height: 720 },
  dashboard: { width: 1160, height: 780 },
} satisfies Record<string, Size>;

const SCREEN_MARGIN = 32;

const fit = (wanted: number, available: number) =>
  available > 0 ? Math.max(1, Math.min(wanted, available - SCREEN_MARGIN)) : wanted;

/** Gives the main window one of its two sizes. Asking twice leaves it as the user has put it. */
export class WindowSizer {
  #applied: keyof typeof SIZES | null = null;

  async apply(name: keyof typeof SIZES): Promise<void> {
    if (name === this.#applied) return;
    this.#applied = name;
    try {
      await appWindow.setSize({
        width: fit(SIZES[name].width, screen.availWidth),
        height: fit(SIZES[name].height, screen.availHeight),
      });
      await appWindow.center();
    } catch (error) {
      this.#applied = null;
      console.warn("[window] resize failed", error);
    }
  }
}
