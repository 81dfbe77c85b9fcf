// A package that another program made from our own export: GNU tar packs the payload again, in
// the pax form and with GNU long-name entries, and the real age seals it with the receive code's
// password. The phone uploads it over the LAN, and the back end previews it and imports it into
// the real Codex.

import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { CODEX } from "../support/codex";
import { Headless } from "../support/headless";
import { Home } from "../support/home";
import { LocalNetwork, transferFixture } from "../support/lan";

const DESKTOP_IP = "10.79.0.2";
const PHONE_IP = "10.79.0.3";

interface QrPayload {
  endpoints: string[];
  password: string;
  token: string;
}

let home: Home;
let backend: Headless;
let ns: LocalNetwork;

const run = (program: string, args: string[], cwd?: string) =>
  execFileSync(program, args, { encoding: "utf8", cwd });

/** Runs the real age on a terminal of its own, typing `password` at each of its prompts. */
function age(args: string, password: string, prompts: number): void {
  const typed = Array(prompts).fill('"$PW"').join(" ");
  execFileSync("sh", ["-c", `printf '%s\\n' ${typed} | script -qec 'age ${args}' /dev/null`], {
    env: { ...process.env, PW: password },
    stdio: ["ignore", "ignore", "inherit"],
  });
}

/** Every file below `root`, as paths from it. */
function filesBelow(root: string): string[] {
  return readdirSync(root, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name).slice(root.length + 1))
    .sort();
}

beforeEach(() => {
  ns = new LocalNetwork(DESKTOP_IP, PHONE_IP);
  home = Home.temporary();
});

afterEach(async () => {
  await backend?.stop();
  ns?.remove();
  home?.remove();
});

test("a package that tar and age made from an export is previewed and imported", async () => {
  const { thread } = transferFixture(home);
  writeFileSync(
    join(home.codexHome, ".codex-global-state.json"),
    JSON.stringify({
      "local-projects": {},
      "thread-project-assignments": {},
      "projectless-thread-ids": [thread],
    }),
  );
  const temporary = join(home.path, "tmp");
  mkdirSync(temporary);
  backend = new Headless(
    { ...home.env, TMPDIR: temporary, PATH: `${join(CODEX, "..")}:${home.env.PATH}` },
    ["ip", "netns", "exec", ns.desktop],
  );

  // Our own export, fetched by the phone.
  const send = await backend.invoke<{ sessionId: string; qrPayload: string }>(
    "start_codex_chat_transfer",
    { threadIds: [thread], accountId: "acct" },
  );
  const sent = JSON.parse(send.qrPayload) as QrPayload;
  const bearer = (qr: QrPayload) => ["-H", `authorization: Bearer ${qr.token}`];
  const listed = JSON.parse(
    ns.curl(...bearer(sent), `${sent.endpoints[0]}/v1/chat-transfer/manifest`).body.toString(),
  ) as { packages: { downloadPath: string }[] };
  const exported = join(home.path, "exported.age");
  const fetched = ns.curl(
    ...bearer(sent),
    ...["-o", exported],
    `${sent.endpoints[0]}${listed.packages[0]!.downloadPath}`,
  );
  expect(fetched.status).toBe(200);
  await backend.invoke("cancel_codex_chat_transfer", { sessionId: send.sessionId });
  // As though the chat came from another computer: this one forgets what it sent.
  rmSync(join(home.path, ".local/share/com.quillmarsh.desktop.dev/chat-transfer/registry.json"));

  // Opened and packed again by the tools, in the pax form and in GNU's, with the events file under
  // a name of more than 100 bytes (the same path, with "." components): a pax record names it in
  // the one, a long-name entry in the other.
  const payload = join(home.path, "payload");
  mkdirSync(payload);
  age(`-d -o ${join(home.path, "exported.tar")} ${exported}`, sent.password, 1);
  run("tar", ["-xf", join(home.path, "exported.tar"), "-C", payload]);
  const files = filesBelow(payload);
  expect(files).toEqual(expect.arrayContaining(["manifest.json", "portable/events.jsonl"]));
  const longEvents = `portable/${"./".repeat(50)}events.jsonl`;

  const receive = await backend.invoke<{ qrPayload: string }>("start_codex_chat_receive", {
    accountId: "acct",
  });
  const received = JSON.parse(receive.qrPayload) as QrPayload;
  const packed = (format: string, names: string[]) => {
    const tar = join(home.path, `${format}.tar`);
    run("tar", [`--format=${format}`, "--no-recursion", "-cf", tar, ...names], payload);
    expect(run("tar", ["-tf", tar])).toContain(longEvents);
    age(`-p -o ${tar}.age ${tar}`, received.password, 2);
    return `${tar}.age`;
  };
  const names = [...files.filter((file) => file !== "portable/events.jsonl"), longEvents];
  const uploads = { pax: packed("pax", names), gnu: packed("gnu", names) };
  const archive = (format: string) => readFileSync(join(home.path, `${format}.tar`), "latin1");
  expect(archive("pax")).toContain(` path=${longEvents}\n`);
  expect(archive("gnu")).toContain("././@LongLink");
  for (const [id, file] of Object.entries(uploads)) {
    const answer = ns.curl(
      ...bearer(received),
      ...["-X", "POST", "--data-binary", `@${file}`],
      `${received.endpoints[0]}/v1/chat-transfer/upload/${id}`,
    );
    expect(answer.status).toBe(200);
  }

  const preview = await backend.invoke<{ title: string }>("preview_received_chatpack", {
    uploadId: "gnu",
  });
  expect(preview.title).toBe("列出文件");
  const imported = await backend.invoke<{ outcome: string; importedThreadId: string }>(
    "import_received_chatpack",
    { uploadId: "pax", workDir: home.project },
  );
  expect(imported.outcome).toBe("added");
  const again = await backend.invoke<{ outcome: string; importedThreadId: string }>(
    "import_received_chatpack",
    { uploadId: "gnu", workDir: home.project },
  );
  expect(again).toMatchObject({
    outcome: "unchanged",
    importedThreadId: imported.importedThreadId,
  });
  expect(
    run("sqlite3", [
      join(home.codexHome, "state_5.sqlite"),
      `select title || '|' || cwd from threads where id = '${imported.importedThreadId}'`,
    ]).trim(),
  ).toBe(`列出文件|${home.project}`);
  // Nothing of the staging folders or the import's home is left in the temporary folder.
  expect(
    readdirSync(temporary).filter((name) => /^pelmora-chat-(staging|import)-/.test(name)),
  ).toEqual([]);
});
