import type { Desktop } from "./desktop";

/**
 * Runs in the page, once its frames are drawn and its animations that end have ended: what a user
 * could not read there. The page wider than the window, a dialog that reaches past it, an element
 * whose text reaches past its right edge, and a text cut off with no `title` to read it whole,
 * whether or not the element holds other elements beside its text.
 */
const UNREADABLE = `async () => {
  await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
  const finite = document.getAnimations()
    .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity);
  await Promise.allSettled(finite.map((animation) => animation.finished));

  const problems = [];
  // A text kept for screen readers alone sits in a box of one pixel that cuts it by design: the
  // eye is not meant to read it, and a screen reader reads it whole.
  const shown = (element) => element.getClientRects().length > 0 && !element.closest(".sr-only");
  const named = (element) => element.tagName.toLowerCase() + ' "' +
    (element.innerText || element.getAttribute("placeholder") || "").trim().slice(0, 40) + '"';

  const root = document.documentElement;
  if (root.scrollWidth > root.clientWidth) problems.push("the page is wider than the window");
  for (const dialog of document.querySelectorAll("[role=dialog], [role=alertdialog]")) {
    const box = dialog.getBoundingClientRect();
    if (box.top < 0 || box.left < 0 || box.bottom > innerHeight || box.right > innerWidth)
      problems.push("a dialog reaches past the window: " + named(dialog));
  }

  for (const element of document.querySelectorAll("body *")) {
    if (!shown(element)) continue;
    const ownText = [...element.childNodes].some((node) => node.nodeType === 3 && node.textContent.trim());
    if (!ownText) continue;
    if (element.getBoundingClientRect().right > innerWidth)
      problems.push("past the window: " + named(element));
    if (element.scrollWidth > element.clientWidth &&
        getComputedStyle(element).overflowX === "hidden" && !element.closest("[title]"))
      problems.push("cut off: " + named(element));
  }
  return [...new Set(problems)];
}`;

/** What a user could not read on the desktop's page as it stands. */
export async function unreadableOn(desktop: Desktop): Promise<string[]> {
  return (await desktop.page.evaluate(`(${UNREADABLE})()`)) as string[];
}
