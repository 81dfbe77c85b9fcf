// Whole processes against WorkBuddy's folder, killed at every step of an apply and of a removal:
// the next removal still gives WorkBuddy its file back byte for byte.

import { cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, onTestFinished, test } from "vitest";
import { Headless } from "../support/headless";
import { Home } from "../support/home";
import { killAtEachStep } from "../support/kills";

const ORIGINAL = `{
  "models": [
    { "id": "their-model", "name": "Theirs", "vendor": "Them" }
  ],
  "availableModels": ["their-model"],
  "theme": "dark"
}
`;
const OWNER = "user-1";

interface Status {
  directory: string;
  revision: string;
  pending: boolean;
}

let home: Home;
let folder: string;
const modelsFile = () => readFileSync(join(folder, "models.json"), "utf8");

beforeEach(() => {
  home = Home.temporary();
  folder = join(home.path, ".workbuddy");
  mkdirSync(folder);
  writeFileSync(join(folder, "models.json"), ORIGINAL);
});
afterEach(() => home.remove());

/**
 * Starts a back end with the user signed in, runs `steps` in it, and answers whether they all
 * got through before it ended.
 */
async function signedIn(
  steps: (backend: Headless) => Promise<void>,
  wrapper: string[] = [],
): Promise<boolean> {
  const backend = new Headless(home.env, wrapper);
  try {
    await backend.invoke("workbuddy_session", { ownerUserId: OWNER, sessionToken: "session" });
    await steps(backend);
  } catch (error) {
    if (String(error).includes("The back end ended")) return false;
    throw error;
  }
  await backend.stop();
  return true;
}

const status = (backend: Headless) =>
  backend.invoke<Status>("workbuddy_status", { ownerUserId: OWNER });

async function apply(backend: Headless, relayId: string, names = ["m1"]): Promise<void> {
  const { directory, revision } = await status(backend);
  const models = names.map((model) => ({ providerId: relayId, model, supportsToolCall: true }));
  const args = { ownerUserId: OWNER, configDirectory: directory, expectedRevision: revision };
  await backend.invoke("workbuddy_apply", { ...args, models });
}

async function remove(backend: Headless): Promise<void> {
  const { directory, revision } = await status(backend);
  const args = { ownerUserId: OWNER, configDirectory: directory, expectedRevision: revision };
  await backend.invoke("workbuddy_remove", args);
}

/** Remembers the whole home, the data folder with it, and answers how to return to it. */
function checkpoint(name: string): () => void {
  const copy = `${home.path}-${name}`;
  onTestFinished(() => rmSync(copy, { recursive: true, force: true }));
  rmSync(copy, { recursive: true, force: true });
  cpSync(home.path, copy, { recursive: true });
  return () => {
    rmSync(home.path, { recursive: true, force: true });
    cpSync(copy, home.path, { recursive: true });
  };
}

test.each([
  { name: "a first apply", applied: false, killed: ["m1"] },
  { name: "a second apply", applied: true, killed: ["m1", "m2"] },
  { name: "a removal", applied: true, killed: undefined },
])("a kill at any step of $name leaves a file that a removal gives back", async (row) => {
  const { applied, killed } = row;
  let relayId = "";
  await signedIn(async (backend) => {
    const config = { name: "R", baseUrl: "http://127.0.0.1:9/v1", apiKey: "sk-1", websiteUrl: "" };
    const saved = await backend.invoke<{ id: string }>("save_custom_relay_config", {
      ownerUserId: OWNER,
      config,
    });
    relayId = saved.id;
    if (applied) await apply(backend, relayId);
  });
  expect(modelsFile() === ORIGINAL).toBe(!applied);
  const backToStart = checkpoint("start");

  let kills = 0;
  for (const systemCall of ["rename", "unlink"]) {
    kills += await killAtEachStep(
      systemCall,
      async (wrapper) => {
        backToStart();
        return signedIn(
          (backend) => (applied ? remove(backend) : apply(backend, relayId)),
          wrapper,
        );
      },
      async (step) => {
        const backToKilled = checkpoint("killed");
        for (const next of [[remove], [apply, remove]]) {
          backToKilled();
          await signedIn(async (backend) => {
            for (const command of next) await command(backend, relayId);
            expect((await status(backend)).pending, step).toBe(false);
          });
          expect(modelsFile(), step).toBe(ORIGINAL);
        }
      },
    );
  }
  // An apply writes the backup or not, the settings, the ledger twice and models.json.
  expect(kills).toBeGreaterThanOrEqual(killed ? 4 : 2);
});
