// Whole processes against the skills folder, killed at every step of an update and of a removal:
// the skill is left in place or in a backup that the list shows, and the next try succeeds.

import { spawn } from "node:child_process";
import { once } from "node:events";
import { cpSync, existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { text } from "node:stream/consumers";
import { afterEach, beforeEach, expect, test } from "vitest";
import { SkillHubStandIn } from "../../tools/service/skillHub";
import { HEADLESS } from "../support/headless";
import { Home } from "../support/home";
import { killAtEachStep } from "../support/kills";

/** Every change that a reader of the skills folder can see is made by one of these. */
const SYSTEM_CALLS = ["mkdir", "rename", "unlink", "unlinkat"];

const V1 = "---\nname: notes\n---\nThe first version.\n";
const V2 = "---\nname: notes\n---\nThe second version.\n";
const EDITED = "---\nname: notes\n---\nThe user's own words.\n";

interface State {
  state: string;
  installedVersion: string | null;
}
interface Backup {
  id: string;
  reason: string;
}
interface Answer<T> {
  ok?: T;
  error?: string;
}

let home: Home;
let hub: SkillHubStandIn;
let env: Record<string, string>;
const agents = () => join(home.path, ".agents");
const skillFile = () => join(agents(), "skills/notes/SKILL.md");

beforeEach(async () => {
  home = Home.temporary();
  hub = new SkillHubStandIn();
  await hub.start();
  const product = join(home.path, "product.json");
  writeFileSync(product, JSON.stringify({ gatewayPort: 0, skillHub: hub.productSettings() }));
  env = { ...home.env, PELMORA_PRODUCT_FILE: product };
  hub.publish({ slug: "notes", version: "1.0.0" }, { "SKILL.md": V1 });
});
afterEach(async () => {
  await hub.stop();
  home.remove();
});

/** Runs one command in a process of its own, and answers what that printed. */
async function run(command: string, args: object, wrapper: string[] = []): Promise<string> {
  const [program = "", ...rest] = [...wrapper, HEADLESS];
  const child = spawn(program, rest, { env, stdio: ["pipe", "pipe", "ignore"] });
  child.stdin.on("error", () => undefined); // It may be killed before it reads.
  child.stdin.end(JSON.stringify({ id: 1, command, args }) + "\n");
  const [output] = await Promise.all([text(child.stdout), once(child, "close")]);
  return output;
}

async function call<T>(command: string, args: object = {}): Promise<Answer<T>> {
  const line = (await run(command, args)).split("\n").find((each) => each.includes('"id":1'));
  return JSON.parse(line ?? "{}") as Answer<T>;
}

const install = (version: string) =>
  call<State>("install_skill_hub_skill", { request: { slug: "notes", version } });
const remove = () => call("remove_skill_hub_skill", { id: "notes" });
const backups = async () => (await call<Backup[]>("skill_hub_backups")).ok ?? [];
const state = async () =>
  (
    await call<State[]>("skill_hub_status", {
      catalog: [{ id: "notes", skillName: "notes", version: "2.0.0" }],
    })
  ).ok?.[0];

/** What the skill's instructions say in place, or else in each backup that the list shows. */
async function whereTheSkillIs(): Promise<{ inPlace?: string; listed: string[] }> {
  const listed = (await backups()).map((backup) =>
    readFileSync(join(agents(), ".pelmora-skill-hub/backups", backup.id, "SKILL.md"), "utf8"),
  );
  return {
    inPlace: existsSync(skillFile()) ? readFileSync(skillFile(), "utf8") : undefined,
    listed,
  };
}

/** Remembers the skills folder and the skill hub's own, and answers how to return to them. */
function checkpoint(): () => void {
  const copy = join(home.path, "checkpoint");
  rmSync(copy, { recursive: true, force: true });
  cpSync(agents(), copy, { recursive: true });
  return () => {
    rmSync(agents(), { recursive: true, force: true });
    cpSync(copy, agents(), { recursive: true });
  };
}

/**
 * Runs `command` killed at each step that it takes, until it succeeds, and answers how often it
 * was killed where it renames.
 */
async function killEachTime(
  command: string,
  args: object,
  backToStart: () => void,
  afterKill: (step: string) => Promise<void>,
): Promise<number> {
  let renames = 0;
  for (const systemCall of SYSTEM_CALLS) {
    const kills = await killAtEachStep(
      systemCall,
      async (wrapper) => {
        backToStart();
        const output = await run(command, args, wrapper);
        if (output.includes('"id":1,"ok"')) return true;
        expect(output, "an answer other than success").toBe("");
        return false;
      },
      afterKill,
    );
    if (systemCall === "rename") renames = kills;
  }
  return renames;
}

test("a kill at any step of an update leaves a skill that updates and removes", async () => {
  expect((await install("1.0.0")).ok?.state).toBe("current");
  hub.publish({ slug: "notes", version: "2.0.0" }, { "SKILL.md": V2 });

  const request = { request: { slug: "notes", version: "2.0.0" } };
  const renames = await killEachTime(
    "install_skill_hub_skill",
    request,
    checkpoint(),
    async (step) => {
      const found = await whereTheSkillIs();
      expect(found.inPlace === V1 || found.inPlace === V2 || found.listed.includes(V1), step).toBe(
        true,
      );
      if ((await state())?.state !== "current") {
        expect((await install("2.0.0")).ok?.state, step).toBe("current");
      }
      expect(readFileSync(skillFile(), "utf8"), step).toBe(V2);
      expect(await remove(), step).toEqual({ id: 1, ok: null });
    },
  );
  // The backup's record and folder, the install record and the new folder.
  expect(renames).toBeGreaterThanOrEqual(4);
});

test("a kill at any step of a removal leaves the user's edits in place or in a backup", async () => {
  expect((await install("1.0.0")).ok?.state).toBe("current");
  writeFileSync(skillFile(), EDITED);

  const step = async (step: string) => {
    const found = await whereTheSkillIs();
    if (found.inPlace !== undefined) {
      expect(found.inPlace, step).toBe(EDITED);
      expect(await remove(), step).toEqual({ id: 1, ok: null });
    }
    const [backup] = await backups();
    expect(backup?.reason, step).toBe("removed");
    expect(await call("restore_skill_hub_backup", { backupId: backup?.id }), step).toEqual({
      id: 1,
      ok: null,
    });
    expect(readFileSync(skillFile(), "utf8"), step).toBe(EDITED);
    expect((await state())?.state, step).toBe("modified");
  };
  // The backup's record and folder.
  expect(await killEachTime("remove_skill_hub_skill", { id: "notes" }, checkpoint(), step)).toBe(2);
});
