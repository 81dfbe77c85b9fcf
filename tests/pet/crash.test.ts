// The pet's page ending in the real windows: the application loads it again, and the pet stands
// on a window as clear as before, with nothing but what is behind it around the character.

import { execFileSync } from "node:child_process";
import { expect, test } from "vitest";
import { waitFor } from "../support/desktop";
import { withPetOnScreen } from "./on-screen";

const { setup, session } = withPetOnScreen();

/** The colour of one pixel of the screen, as the X server shows it. */
function pixel(x: number, y: number): string {
  const env = { ...process.env, ...session().env };
  const text = execFileSync("import", ["-window", "root", "-crop", `1x1+${x}+${y}`, "txt:-"], {
    env,
  });
  return text
    .toString()
    .split("\n")[1]!
    .replace(/^\S+\s+/, "");
}

test("a pet whose page ended is drawn again with nothing around it", async () => {
  const pet = await setup.desktop.windowPage("pet");
  await waitFor("the pet drawn", () => pet.$eval("canvas", (canvas) => canvas.width > 0));
  // The pet stands in the work area's corner.
  const [x, y] = [1600 - 112 - 28, 1000 - 120 - 48];
  const corner = () => pixel(x + 2, y + 2);
  const middle = () => pixel(x + 56, y + 60);
  const behind = pixel(x - 3, y + 2);
  await waitFor("the character on the screen", () => middle() !== behind);
  const drawn = middle();
  expect(corner()).toBe(behind);

  const devtools = await pet.createCDPSession();
  devtools.send("Page.crash").catch(() => {}); // Never answered: the page is gone.
  await waitFor("the pet's page gone", () => middle() === behind);
  // The line may come a moment after the page has gone from the screen.
  await waitFor("the page's end in the log", () =>
    setup.desktop.log.includes("[desktop] the page ended with code"),
  );
  await waitFor("the pet drawn again", () => middle() === drawn);
  expect(corner()).toBe(behind);
});
