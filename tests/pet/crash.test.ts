// The pet's page ending in the real windows: the application loads it again, and the pet stands
// on a window as clear as before, with nothing but what is behind it around the character.

import { execFileSync } from "node:child_process";
import { afterAll, beforeAll, expect, test } from "vitest";
import { waitFor } from "../support/desktop";
import { DesktopSession } from "../support/desktop-session";
import { withStandInService } from "../support/signed-in";

let session: DesktopSession;

afterAll(() => session?.dispose());
const setup = withStandInService("file");
beforeAll(async () => {
  session = await DesktopSession.start();
  await setup.startSignedIn({ env: session.env });
  await setup.desktop.click("显示桌面宠物");
  await setup.desktop.find("隐藏桌面宠物");
  await waitFor("the pet on the screen", async () =>
    (await session.visibleWindows()).includes("Quobi"),
  );
}, 180_000);

/** The colour of one pixel of the screen, as the X server shows it. */
function pixel(x: number, y: number): string {
  const env = { ...process.env, ...session.env };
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
  expect(setup.desktop.log).toContain("[desktop] the page ended with code");
  await waitFor("the pet drawn again", () => middle() === drawn);
  expect(corner()).toBe(behind);
});
