import { expect } from "vitest";
import type { Desktop } from "./desktop";

type Copies = Window & { copied?: string; copyWatched?: boolean };

/** What clicking `name` puts on the clipboard. The page may write it, but not read it back. */
export async function copiedBy(desktop: Desktop, name: string): Promise<string> {
  await desktop.page.evaluate(() => {
    const page = window as Copies;
    delete page.copied;
    if (page.copyWatched) return;
    page.copyWatched = true;
    const write = navigator.clipboard.writeText.bind(navigator.clipboard);
    navigator.clipboard.writeText = (text) => {
      page.copied = text;
      return write(text);
    };
  });
  await desktop.click(name);
  await expect.poll(() => desktop.page.evaluate(() => (window as Copies).copied)).toBeDefined();
  return desktop.page.evaluate(() => (window as Copies).copied ?? "");
}
