import { spawn } from "node:child_process";
import { once } from "node:events";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { expect, onTestFinished, test } from "vitest";
import { identifier } from "../../config/release.json";
import { BUILD, desktopEnvironment, freePort, listensOn, waitFor } from "../support/desktop";
import { Home } from "../support/home";

test("the release identity takes no debugger and no product file from outside", async () => {
  const port = await freePort();
  const debugSwitch = `--remote-debugging-port=${port}`;
  const home = Home.temporary();
  const env = desktopEnvironment(home, {
    product: { unknownKey: "would end the start-up" },
    env: {
      QTWEBENGINE_REMOTE_DEBUGGING: String(port),
      QTWEBENGINE_CHROMIUM_FLAGS: debugSwitch,
    },
  });
  const app = spawn(join(BUILD, "dev/bin/pelmora-as-released"), [debugSwitch], { env });
  const exited = once(app, "exit");
  onTestFinished(async () => {
    app.kill("SIGKILL");
    await exited;
    home.remove();
  });
  let log = "";
  app.stderr.on("data", (text) => (log += text));

  const storage = join(home.path, ".local/share", identifier, "webview/Local Storage");
  await waitFor("the web engine", () => existsSync(storage) && log.includes("初始化"));

  // Another program may have taken the port meanwhile: only a listener of the application's counts.
  expect(listensOn(app.pid!, port)).toBe(false);
  expect(log).not.toContain("DevTools");
});
