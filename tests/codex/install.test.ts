// The Codex commands as the UI calls them, against the real Codex that npm installed.

import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { CODEX } from "../support/codex";
import { Headless } from "../support/headless";
import { Home } from "../support/home";

let home: Home;
let backend: Headless;

beforeEach(() => {
  home = Home.temporary();
  // Found where npm puts it for the user.
  backend = new Headless({ ...home.env, PATH: `${dirname(CODEX)}:/usr/bin:/bin` });
});
afterEach(async () => {
  await backend.stop();
  home.remove();
});

test("finds the CLI through its npm launcher", async () => {
  await backend.invoke("set_codex_host", { host: "cli" });
  expect(await backend.invoke("codex_cli_status")).toEqual({
    installed: true,
    version: "0.154.0",
    path: CODEX,
  });
  expect(await backend.invoke("dev_tools_status")).toEqual({
    codex: { installed: true, applied: false, path: CODEX },
  });
  expect(await backend.invoke("client_profile_env")).toMatchObject({
    cliInstalled: true,
    cliVersion: "0.154.0",
  });
});

test("a relay's models reach the menu of the real Codex, and go again", async () => {
  const specs = [{ relayKey: "relay", relayLabel: "Relay", customModels: ["gpt-5.5"] }];
  const applied = await backend.invoke("apply_codex_model_catalog", {
    specs,
    menuModels: ["gpt-5.5"],
  });
  expect(applied).toMatchObject({ injected: 1, runningAppServers: [] });

  const menu = await backend.invoke<{ models: { id: string; name: string }[] }>(
    "tessary_codex_models",
    { codexThreadId: null },
  );
  expect(menu.models.map((model) => model.id)).toEqual(["gpt-5.5", "relay--gpt-5.5"]);
  expect(await backend.invoke("codex_model_catalog_refresh_status")).toEqual({
    managed: true,
    refreshNeeded: false,
  });

  await backend.invoke("clear_codex_model_catalog");
  expect(existsSync(join(home.codexHome, ".pelmora-model-catalog.json"))).toBe(false);
  expect(await backend.invoke("codex_model_catalog_refresh_status")).toEqual({
    managed: false,
    refreshNeeded: false,
  });
});
