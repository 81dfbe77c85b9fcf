import { afterAll, beforeAll } from "vitest";
import { waitFor } from "../support/desktop";
import { DesktopSession } from "../support/desktop-session";
import { withStandInService } from "../support/signed-in";

/** For a file's tests: a signed-in desktop in a session of its own, with the pet on the screen. */
export function withPetOnScreen() {
  let session: DesktopSession | undefined;
  afterAll(() => session?.dispose());
  const setup = withStandInService("file");
  beforeAll(async () => {
    session = await DesktopSession.start();
    await setup.startSignedIn({ env: session.env });
    await setup.desktop.click("显示桌面宠物");
    await setup.desktop.find("隐藏桌面宠物");
    await waitFor("the pet on the screen", async () =>
      (await session!.visibleWindows()).includes("Quobi"),
    );
  }, 180_000);
  return { setup, session: () => session! };
}
