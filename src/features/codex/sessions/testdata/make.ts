// Makes the Codex files that the session readers' tests read: real turns of the pinned Codex,
// through our gateway, against the stand-in service.
//
//   npx tsx src/features/codex/sessions/testdata/make.ts
//
// It writes `home/` beside itself, as Codex left its home: the rollouts and the state database of
//   - a thread of the app-server (a client's, so visible) with two turns: one runs a command and
//     answers with a picture of the project's, the other only answers;
//   - a second such thread, which is then archived with `codex archive`;
//   - a thread of `codex exec`, which clients never see.
// ORIGIN holds the Codex home and the project folder that they were made in: the tests put their
// own in their place. Ids and times change with every run; the tests read them from the files.

import { execFileSync } from "node:child_process";
import { cpSync, mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { AppServer } from "../../../../../tests/support/app-server";
import { CODEX, OFFLINE_FLAGS, runCodex } from "../../../../../tests/support/codex";
import { Headless } from "../../../../../tests/support/headless";
import { Home } from "../../../../../tests/support/home";
import { StandInService } from "../../../../../tools/service/service";
import { DEFAULT_MODEL } from "../../../../../tools/service/state";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "home");

/** A PNG of 2 × 1 pixels. */
const PICTURE = Buffer.from(
  "89504e470d0a1a0a0000000d49484452000000020000000108060000005e2f4a5a0000000d49444154789c63f8cf" +
    "c0f01f0004ff01fe4b5c3a8e0000000049454e44ae426082",
  "hex",
);

interface Gateway {
  port: number;
  localToken: string;
  maxConcurrency: number | null;
}

function rollouts(folder: string): string[] {
  return readdirSync(folder, { recursive: true, encoding: "utf8" })
    .filter((name) => name.endsWith(".jsonl"))
    .map((name) => join(folder, name));
}

const home = Home.temporary();
const service = await StandInService.start();
const backend = new Headless(home.env);
try {
  const upstream = { baseUrl: `${service.origin}/v1`, apiKey: service.signIn().relayKey };
  const options = { preferredPort: 0, upstream };
  const gateway = await backend.invoke<Gateway>("start_codex_proxy", { options });
  const baseUrl = `http://127.0.0.1:${gateway.port}/v1`;
  const provider = { providerId: "pelmora", providerName: "Pelmora", via: "proxy" };
  const config = { ...provider, baseUrl, apiKey: gateway.localToken, model: DEFAULT_MODEL };
  await backend.invoke("apply_relay_config", { config });
  while ((await backend.invoke<Gateway>("codex_proxy_status")).maxConcurrency === null) {
    await sleep(50);
  }

  const picture = join(home.project, "chart.png");
  writeFileSync(picture, PICTURE);
  const app = await AppServer.start(home);
  const first = await app.startThread(home.project);
  service.model.script(
    { toolCall: { name: "exec_command", arguments: { cmd: "ls" } } },
    { text: `看过了。![图表](${picture}) 完成。` },
  );
  await app.completed(await app.startTurn(first, "列出文件"));
  await app.completed(await app.startTurn(first, "谢谢"));
  const second = await app.startThread(home.project);
  await app.completed(await app.startTurn(second, "打个招呼"));
  app.stop();

  const exec = await runCodex(home, "在命令行里问好");
  if (exec.exitCode !== 0) throw new Error(`codex exec failed: ${exec.stderr}`);
  execFileSync(CODEX, ["archive", ...OFFLINE_FLAGS, second], { env: home.env });

  rmSync(OUT, { recursive: true, force: true });
  mkdirSync(OUT, { recursive: true });
  for (const path of [
    ...rollouts(join(home.codexHome, "sessions")),
    ...rollouts(join(home.codexHome, "archived_sessions")),
  ]) {
    const target = join(OUT, relative(home.codexHome, path));
    mkdirSync(dirname(target), { recursive: true });
    cpSync(path, target);
  }
  // Each database as one file, without the write-ahead log beside it.
  for (const name of readdirSync(home.codexHome).filter((name) =>
    /^(state_\d+|memories_1)\.sqlite$/.test(name),
  )) {
    execFileSync("sqlite3", [join(home.codexHome, name), `vacuum into '${join(OUT, name)}'`]);
  }
  cpSync(picture, join(OUT, "chart.png"));
  writeFileSync(join(OUT, "ORIGIN"), `${home.codexHome}\n${home.project}\n`);
} finally {
  await backend.stop();
  await service.stop();
  home.remove();
}
