// The user's proxy settings come back whichever way the back end ends while the language fix has
// them taken over: at its exit, or, after a kill, at its next start.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, expect, test } from "vitest";
import { StandInService } from "../../tools/service/service";
import { initialState } from "../../tools/service/state";
import { Headless } from "../support/headless";
import { Home } from "../support/home";

const APP = new URL("./stand-in-app.mjs", import.meta.url).pathname;
// Another program's configuration, which the fix may replace only once the user accepts it.
const USERS = '"AutoConfigURL"="http://pac.example.test/corp.pac"\n"ProxyOverride"="<local>"\n';

const cleanups: (() => Promise<unknown> | void)[] = [];
afterEach(async () => {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
});

async function withTakenOverSettings() {
  const home = Home.temporary();
  cleanups.push(() => home.remove());
  const service = await StandInService.start(initialState());
  cleanups.push(() => service.stop());
  const { session, deviceId } = service.signIn();
  const settings = join(home.path, ".config/internet-settings.reg");
  mkdirSync(join(home.path, ".config"), { recursive: true });
  writeFileSync(settings, USERS);
  const product = join(home.path, "product.json");
  writeFileSync(
    product,
    JSON.stringify({
      ...service.productSettings(),
      gatewayPort: 0,
      codexAppStandIn: [process.execPath, APP],
      // Both pages of the site are refused here, so the preflight finds that it does not answer.
      localeFix: {
        chatgptDomain: "chatgpt.com",
        probeTargets: ["http://127.0.0.1:1/", "http://127.0.0.1:1/b"],
      },
    }),
  );
  const env = { ...home.env, PELMORA_PRODUCT_FILE: product };
  const start = () => {
    const backend = new Headless(env);
    cleanups.push(() => backend.stop());
    return backend;
  };

  const backend = start();
  const outcome = await backend.invoke("fix_codex_locale", {
    config: {
      wsBase: service.origin.replace(/^http/, "ws") + "/remote-ws",
      authToken: session.token,
      deviceId,
    },
    acknowledgedPreflightReason: "foreign_proxy",
  });
  expect(outcome).toMatchObject({ ok: true, awaitingConfirmation: true });
  const journal = join(home.path, ".pelmora/system-proxy-v2.json");
  expect(readFileSync(settings, "utf8")).toContain("/pelmora-proxy.pac?lease=");
  expect(existsSync(journal)).toBe(true);

  /** The user's values as they were, and no journal left. */
  const givenBack = () => ({
    values: readFileSync(settings, "utf8")
      .split("\n")
      .filter((line) => line.startsWith('"'))
      .sort(),
    journal: existsSync(journal),
  });
  const wanted = { values: USERS.trim().split("\n").sort(), journal: false };
  return { backend, start, givenBack, wanted };
}

test("a back end that exits while the fix waits for confirmation gives the settings back", async () => {
  const { backend, givenBack, wanted } = await withTakenOverSettings();
  expect(await backend.stop()).toBe(0);
  expect(givenBack()).toEqual(wanted);
});

test("a back end killed while the fix waits for confirmation gives the settings back at its next start", async () => {
  const { backend, start, givenBack, wanted } = await withTakenOverSettings();
  await backend.kill();
  expect(givenBack()).not.toEqual(wanted);
  start();
  await expect.poll(givenBack).toEqual(wanted);
});
