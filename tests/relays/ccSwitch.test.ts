// Relays imported from the database of cc-switch, which the test builds as that tool lays it out.

import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { Headless } from "../support/headless";
import { Home } from "../support/home";

const OWNER = "user-1";

let home: Home;
let backend: Headless;

/** One provider row; `config` is its config.toml. */
function provider(id: string, name: string, key: string | null, config: string) {
  const settings = JSON.stringify({ auth: key ? { OPENAI_API_KEY: key } : {}, config });
  const quote = (text: string) => `'${text.replaceAll("'", "''")}'`;
  return `INSERT INTO providers VALUES (${[id, "codex", name, settings, "https://relay.example"].map(quote).join(", ")});`;
}

beforeEach(() => {
  home = Home.temporary();
  const folder = join(home.path, ".cc-switch");
  mkdirSync(folder);
  // Without a chosen provider the first in the file counts, not the first by name.
  const twoProviders = [
    "[model_providers.zeta]",
    'base_url = "https://second.relay.example/v1"',
    "[model_providers.alpha]",
    'base_url = "https://first.relay.example/v1"',
  ].join("\n");
  const sql = [
    "CREATE TABLE providers (id TEXT, app_type TEXT, name TEXT, settings_config TEXT, website_url TEXT);",
    "CREATE TABLE provider_endpoints (id INTEGER, provider_id TEXT, app_type TEXT, url TEXT, added_at INTEGER);",
    provider("p1", "甲中转", "sk-one", twoProviders),
    provider("p2", "无钥匙", null, '[model_providers.x]\nbase_url = "https://x.relay.example/v1"'),
    provider(
      "p3",
      "乙中转",
      "sk-three",
      '[model_providers.only]\nbase_url = "https://three.relay.example/v1"',
    ),
  ].join("\n");
  execFileSync("sqlite3", [join(folder, "cc-switch.db")], { input: sql });
  backend = new Headless(home.env);
});

afterEach(async () => {
  expect(await backend.stop(), backend.log).toBe(0);
  home.remove();
});

test("importable providers are found, and imported with their keys under the owner", async () => {
  const scan = await backend.invoke<{
    installed: boolean;
    candidates: { id: string; baseUrl: string; blocked: string | null }[];
  }>("scan_cc_switch_codex_providers");
  expect(scan.installed).toBe(true);
  expect(scan.candidates.map(({ id, baseUrl, blocked }) => [id, baseUrl, !!blocked])).toEqual([
    ["p1", "https://second.relay.example/v1", false],
    ["p2", "https://x.relay.example/v1", true],
    ["p3", "https://three.relay.example/v1", false],
  ]);

  const result = await backend.invoke<{
    imported: number;
    summary: { services: { id: string; name: string; baseUrl: string }[] };
  }>("import_cc_switch_codex_providers", {
    ownerUserId: OWNER,
    items: [
      { id: "p1", name: "甲中转", baseUrl: "https://second.relay.example/v1" },
      { id: "p3", name: "乙中转", baseUrl: "https://edited.relay.example/v1" },
    ],
  });
  expect(result.imported).toBe(2);
  expect(result.summary.services.map(({ name, baseUrl }) => [name, baseUrl])).toEqual([
    ["甲中转", "https://second.relay.example/v1"],
    ["乙中转", "https://edited.relay.example/v1"],
  ]);
  const secret = await backend.invoke<{ apiKey: string }>("read_custom_relay_secret", {
    ownerUserId: OWNER,
    id: result.summary.services[1]?.id,
  });
  expect(secret.apiKey).toBe("sk-three");
});
