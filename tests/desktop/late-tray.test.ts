import { afterEach, beforeEach, expect, test } from "vitest";
import { Desktop, waitFor } from "../support/desktop";
import { DesktopSession } from "../support/desktop-session";
import { BLANK_PAGE } from "./blank-page";

let session: DesktopSession;
let desktop: Desktop;

beforeEach(async () => {
  session = await DesktopSession.start({ trayHostLater: true });
  desktop = await Desktop.start({ env: { ...session.env, ...BLANK_PAGE }, args: ["--autostart"] });
});

afterEach(async () => {
  try {
    await desktop.dispose();
  } finally {
    await session.dispose();
  }
});

test("a program started at log-in before the desktop's panel gets its tray icon once the panel comes", async () => {
  // What the page tells the tray meanwhile is what the icon shows when it comes.
  await desktop.invoke("set_tray_active", { active: true });
  expect(session.reports("tray")).toEqual([]);

  await session.startTrayHost();
  await waitFor("a tray icon", () => session.reports("tray")[0]);
  expect((await session.trayMenu()).map((item) => item.text)).toEqual([
    "打开",
    "",
    "服务状态: 已开启",
    "关闭",
    "",
    "未登录",
    "",
    "退出",
  ]);

  await session.chooseInTray("打开");
  await session.waitForFocus("Pelmora");
});
