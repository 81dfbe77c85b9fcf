// A send session over a real local network: the back end in one network namespace, the phone's
// side (curl) in another, joined by a veth pair with private addresses. The phone reads the QR
// payload, fetches the manifest and the package, and confirms it.

import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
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
