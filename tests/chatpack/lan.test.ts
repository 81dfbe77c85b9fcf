// A send session over a real local network: the back end in one network namespace, the phone's
// side (curl) in another, joined by a veth pair with private addresses. The phone reads the QR
// payload, fetches the manifest and the package, and confirms it; it sends packages back, also
// one that GNU tar packed again and the real age sealed, which the real Codex imports, picture and
// all.

import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { CODEX } from "../support/codex";
import { Headless } from "../support/headless";
import { Home } from "../support/home";
import { LocalNetwork, transferFixture } from "../support/lan";

const DESKTOP_IP = "10.77.0.2";
const PHONE_IP = "10.77.0.3";

interface Session {
  sessionId: string;
  qrPayload: string;
  expiresAt: number;
  conversationCount: number;
  totalBytes: number;
}

interface QrPayload {
  accountId: string;
  endpoints: string[];
  kind: string;
  password: string;
  sessionId: string;
  token: string;
  version: number;
}

interface Manifest {
  version: number;
  sessionId: string;
  packages: { id: string; bytes: number; sha256: string; downloadPath: string }[];
}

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

let home: Home;
let backend: Headless;
let ns: LocalNetwork;

const phone = (...args: string[]) => ns.curl(...args);

/** The fixture's Codex home, with the visible thread in the sidebar. */
function codexHome(): string {
  const { thread } = transferFixture(home);
  writeFileSync(
    join(home.codexHome, ".codex-global-state.json"),
    JSON.stringify({
      "local-projects": {},
      "thread-project-assignments": {},
      "projectless-thread-ids": [thread],
    }),
  );
  return thread;
}

/** Pastes the fixture's chart, as Codex saved it, into the thread's first message of the user's. */
function pictureOnFirstMessage(thread: string): void {
  const picture = join(home.codexHome, "generated_images", "chart.png");
  mkdirSync(dirname(picture));
  copyFileSync(join(home.codexHome, "chart.png"), picture);
  const database = join(home.codexHome, "state_5.sqlite");
  const rollout = run("sqlite3", [
    database,
    `select rollout_path from threads where id = '${thread}'`,
  ]).trim();
  const lines = readFileSync(rollout, "utf8").split("\n");
  const first = lines.findIndex((line) => line.includes('"type":"UserMessage"'));
  const record = JSON.parse(lines[first]!) as {
    payload: { item: { content: { type: string; path?: string }[] } };
  };
  record.payload.item.content.push({ type: "local_image", path: picture });
  lines[first] = JSON.stringify(record);
  writeFileSync(rollout, lines.join("\n"));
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

test("the phone fetches and confirms a package over the LAN server", async () => {
  const thread = codexHome();
  backend = new Headless({ ...home.env, TMPDIR: home.path }, ["ip", "netns", "exec", ns.desktop]);

  const threads = await backend.invoke<{ id: string }[]>("list_codex_transfer_threads");
  expect(threads.map((entry) => entry.id)).toEqual([thread]);

  const session = await backend.invoke<Session>("start_codex_chat_transfer", {
    threadIds: [thread],
    accountId: "acct-1",
  });
  expect(backend.events("codex-chat-transfer-prepare")).toEqual([
    { done: 0, total: 1 },
    { done: 1, total: 1 },
  ]);
  const qr = JSON.parse(session.qrPayload) as QrPayload;
  expect(qr).toMatchObject({ accountId: "acct-1", kind: "pelmora-chat-transfer-send", version: 1 });
  expect(qr.endpoints).toEqual([expect.stringMatching(`^http://${DESKTOP_IP}:\\d+$`)]);
  const [endpoint] = qr.endpoints;
  const bearer = ["-H", `authorization: Bearer ${qr.token}`];

  expect(phone(`${endpoint}/v1/chat-transfer/manifest`).status).toBe(401);
  const manifest = phone(...bearer, `${endpoint}/v1/chat-transfer/manifest`);
  expect(manifest.status).toBe(200);
  const listed = JSON.parse(manifest.body.toString()) as Manifest;
  expect(listed.sessionId).toBe(session.sessionId);
  expect(listed.packages).toHaveLength(1);
  const [entry] = listed.packages;

  const file = join(home.path, "downloaded");
  const download = phone(...bearer, "-D", "-", "-o", file, `${endpoint}${entry!.downloadPath}`);
  expect(download.status).toBe(200);
  expect(download.body.toString()).toContain(`x-pelmora-sha256: ${entry!.sha256}`);
  const bytes = readFileSync(file);
  expect(bytes.length).toBe(entry!.bytes);
  expect(bytes.length).toBe(session.totalBytes);
  expect(createHash("sha256").update(bytes).digest("hex")).toBe(entry!.sha256);
  expect(bytes.subarray(0, 22).toString()).toBe("age-encryption.org/v1\n");
  expect(
    (
      await backend.invoke<{ status: string }>("codex_chat_transfer_status", {
        sessionId: session.sessionId,
      })
    ).status,
  ).toBe("transferring");

  const complete = `${endpoint}/v1/chat-transfer/complete/${entry!.id}`;
  expect(phone(...bearer, "-X", "POST", complete).status).toBe(204);
  expect(
    await backend.invoke("codex_chat_transfer_status", { sessionId: session.sessionId }),
  ).toEqual({ status: "completed", completed: 1, total: 1, expiresAt: session.expiresAt });
  expect(phone(...bearer, `${endpoint}/v1/chat-transfer/manifest`).status).toBe(410);

  expect(
    await backend.invoke("cancel_codex_chat_transfer", { sessionId: ` ${session.sessionId} ` }),
  ).toBe(true);
  expect(() => phone(...bearer, `${endpoint}/v1/chat-transfer/manifest`)).toThrow();
});

test("the phone uploads packages into a receive session's inbox", async () => {
  backend = new Headless({ ...home.env, TMPDIR: home.path }, ["ip", "netns", "exec", ns.desktop]);
  const session = await backend.invoke<Session>("start_codex_chat_receive", {
    accountId: " acct ",
  });
  const qr = JSON.parse(session.qrPayload) as QrPayload;
  expect(qr).toMatchObject({ accountId: "acct", kind: "pelmora-chat-transfer-recv" });
  const [endpoint] = qr.endpoints;
  const bearer = ["-H", `authorization: Bearer ${qr.token}`];

  const file = join(home.path, "package");
  writeFileSync(file, Buffer.alloc(300_000, 7));
  const digest = createHash("sha256").update(readFileSync(file)).digest("hex");
  const upload = (id: string, ...more: string[]) =>
    phone(
      ...bearer,
      ...more,
      "--data-binary",
      `@${file}`,
      `${endpoint}/v1/chat-transfer/upload/${id}`,
    );

  const whole = upload("first");
  expect(whole.status).toBe(200);
  expect(JSON.parse(whole.body.toString())).toEqual({
    bytes: 300_000,
    id: "first",
    sha256: digest,
  });
  // Chunked, as a phone that streams from its own storage sends it.
  const chunked = upload("second", "-H", "transfer-encoding: chunked");
  expect(chunked.status).toBe(200);
  expect(upload("Third").status).toBe(400);
  await expect
    .poll(() => backend.events("codex-chat-transfer-received"))
    .toEqual([
      { bytes: 300_000, id: "first", sha256: digest },
      { bytes: 300_000, id: "second", sha256: digest },
    ]);
  expect(
    await backend.invoke("codex_chat_transfer_status", { sessionId: session.sessionId }),
  ).toMatchObject({ status: "waiting", total: 0 });
});

test("a package that tar and age made from an export is previewed and imported", async () => {
  const thread = codexHome();
  // Codex drops what comes before a chat's first message of the user's: this one, with its
  // picture, must still arrive as the user's.
  pictureOnFirstMessage(thread);
  const temporary = join(home.path, "tmp");
  mkdirSync(temporary);
  backend = new Headless(
    { ...home.env, TMPDIR: temporary, PATH: `${join(CODEX, "..")}:${home.env.PATH}` },
    ["ip", "netns", "exec", ns.desktop],
  );

  // Our own export, fetched by the phone.
  const send = await backend.invoke<Session>("start_codex_chat_transfer", {
    threadIds: [thread],
    accountId: "acct",
  });
  const sent = JSON.parse(send.qrPayload) as QrPayload;
  const bearer = (qr: QrPayload) => ["-H", `authorization: Bearer ${qr.token}`];
  const listed = JSON.parse(
    phone(...bearer(sent), `${sent.endpoints[0]}/v1/chat-transfer/manifest`).body.toString(),
  ) as Manifest;
  const exported = join(home.path, "exported.age");
  const fetched = phone(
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
  const events = readFileSync(join(payload, "portable/events.jsonl"), "utf8")
    .trim()
    .split("\n")
    .map((line) => JSON.parse(line) as { kind: string; payload: { mediaBlob?: unknown[] } });
  expect(events.find((event) => event.kind === "user.message")?.payload.mediaBlob).toHaveLength(1);
  const longEvents = `portable/${"./".repeat(50)}events.jsonl`;

  const receive = await backend.invoke<Session>("start_codex_chat_receive", {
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
    const answer = phone(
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
