// A paired phone speaks Tessary to the real back end's host: the handshake, its directory, a
// project that the user withdraws, and a standby that stops. The phone is the stand-in of
// tools/phone, which checks every message it sends and gets against the protocol's rules.

import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterEach, expect, test } from "vitest";
import { loopbackPhone, nodePort } from "../p2p/network";
import { CODEX } from "../support/codex";
import { Headless } from "../support/headless";
import { Home } from "../support/home";

const cleanups: (() => Promise<unknown> | void)[] = [];
afterEach(async () => {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
});

/** A back end on a home of its own with one project folder, the pinned Codex on its path. */
function desktopWithProject(): { home: Home; project: string; desktop: Headless } {
  const home = Home.temporary();
  cleanups.push(() => home.remove());
  const project = join(home.path, "work", "site");
  mkdirSync(project, { recursive: true });
  // The pinned Codex on the path gives the host its model menu.
  const desktop = new Headless({ ...home.env, PATH: `${dirname(CODEX)}:${process.env.PATH}` });
  cleanups.push(() => desktop.stop());
  return { home, project, desktop };
}

interface Reply {
  type: string;
  replyTo: string | null;
  body: Record<string, unknown>;
  valid: boolean;
}

test("a phone says hello, reads only allowed projects, and is refused once one is withdrawn", async () => {
  const { home, project, desktop } = desktopWithProject();
  const started = await desktop.invoke<{ endpointId: string }>("p2p_start");

  const phone = loopbackPhone(join(home.path, "phone.key"));
  cleanups.push(() => phone.stop());
  const { id } = await phone.next("ready");
  expect(await desktop.invoke("p2p_sync_grants", { phones: [{ endpointId: id }] })).toBe(1);
  await phone.ask(`dial ${started.endpointId} 127.0.0.1:${nodePort(desktop.pid)}`, "connected");
  phone.send("hello 1 Pixel");

  const projects = [{ id: "p1", name: "网站", path: project }];
  const host = await desktop.invoke<{ maxConcurrentRunners: number }>("tessary_host_start", {
    input: { desktopDeviceId: "desk-1", projects },
  });
  expect(host.maxConcurrentRunners).toBeGreaterThanOrEqual(2);

  const ask = async (line: string) =>
    (await phone.ask(`tessary ${line}`, "tessary")) as unknown as Reply;

  const early = await ask("m1 directory.get {}");
  expect(early).toMatchObject({
    type: "protocol.error",
    replyTo: "m1",
    valid: true,
    body: { code: "hello_required", retryable: true },
  });

  const hello = await ask(
    `h1 hello {"protocolMajor":1,"protocolMinor":5,"role":"mobile","deviceId":"phone-1","runtimeId":"r","features":["approval.v1"]}`,
  );
  expect(hello).toMatchObject({
    type: "hello",
    replyTo: "h1",
    valid: true,
    body: { role: "desktop", deviceId: "desk-1", protocolMinor: 5 },
  });
  expect(hello.body.features).toHaveLength(14);

  const snapshot = await ask("m2 directory.get {}");
  expect(snapshot).toMatchObject({
    type: "directory.snapshot",
    replyTo: "m2",
    valid: true,
    body: {
      hosts: [{ id: "desk-1", online: true }],
      projects: [{ id: "p1", name: "网站" }],
      threads: [],
    },
  });

  // No model is chosen in Codex's configuration yet: the menu leaves the current choice out.
  const menu = await ask("m2b codex.models.get {}");
  expect(menu).toMatchObject({
    type: "codex.models.list",
    replyTo: "m2b",
    valid: true,
    body: { current: {} },
  });
  expect(menu.body.models).not.toHaveLength(0);

  // The user withdraws the project: at once the phone can neither see it nor send a turn into it.
  await desktop.invoke("tessary_host_projects", { projects: [] });
  expect((await ask("m3 directory.get {}")).body.projects).toEqual([]);
  expect(
    await ask(`m4 turn.submit {"clientOperationId":"c1","projectId":"p1","prompt":"改一下标题"}`),
  ).toMatchObject({
    type: "protocol.error",
    replyTo: "m4",
    body: { code: "project_not_available" },
  });
  expect(
    await ask(`m5 timeline.get {"threadId":"t-elsewhere","afterSeq":0,"limit":10}`),
  ).toMatchObject({ body: { code: "thread_not_available" } });
  expect(await ask(`m5b codex.history.get {"codexThreadId":"k-elsewhere"}`)).toMatchObject({
    replyTo: "m5b",
    body: { code: "thread_not_available", retryable: false },
  });

  // A message that breaks the rules never leaves the phone.
  const refused = await phone.ask(`tessary m6 turn.submit {"clientOperationId":"c1"}`, "refused");
  expect(refused.reason).toBe("turn.submit body 非法");

  // With the standby off, the host answers nothing more.
  await desktop.invoke("tessary_host_stop");
  const answered = phone.events("tessary").length;
  phone.send(`tessary m7 directory.get {}`);
  phone.send("ping");
  await phone.next("pong");
  await new Promise((resolve) => setTimeout(resolve, 500));
  expect(phone.events("tessary")).toHaveLength(answered);
});

test("what a phone says before the host runs is answered, unless the link's grants sync refused the phone meanwhile", async () => {
  const { home, project, desktop } = desktopWithProject();
  const started = await desktop.invoke<{ endpointId: string }>("p2p_start");

  // Both phones dial with the grants that the link had on file; the sync of the standby's start
  // then keeps only one of them.
  const phones = ["kept", "withdrawn"].map((name) => {
    const phone = loopbackPhone(join(home.path, `${name}.key`));
    cleanups.push(() => phone.stop());
    return phone;
  });
  const ids = await Promise.all(phones.map(async (phone) => (await phone.next("ready")).id));
  expect(
    await desktop.invoke("p2p_sync_grants", { phones: ids.map((id) => ({ endpointId: id })) }),
  ).toBe(2);
  for (const phone of phones) {
    await phone.ask(`dial ${started.endpointId} 127.0.0.1:${nodePort(desktop.pid)}`, "connected");
    phone.send("hello 1 Pixel");
  }
  const [kept, withdrawn] = phones as [(typeof phones)[0], (typeof phones)[0]];
  const hello = (id: string, device: string) =>
    `tessary ${id} hello {"protocolMajor":1,"protocolMinor":5,"role":"mobile","deviceId":"${device}","runtimeId":"r","features":[]}`;
  const arrived = (count: number) =>
    expect.poll(() => desktop.events("p2p://tessary").length, { timeout: 10_000 }).toBe(count);
  withdrawn.send(hello("h2", "phone-b"));
  withdrawn.send(
    `tessary t2 turn.submit {"clientOperationId":"c2","projectId":"p1","prompt":"改一下标题"}`,
  );
  await arrived(2);
  kept.send(hello("h1", "phone-a"));
  await arrived(3);

  expect(await desktop.invoke("p2p_sync_grants", { phones: [{ endpointId: ids[0] }] })).toBe(1);
  await withdrawn.next("closed");
  await desktop.invoke("tessary_host_start", {
    input: { desktopDeviceId: "desk-1", projects: [{ id: "p1", name: "网站", path: project }] },
  });

  // Held messages are handled in the order they came: the kept phone's answer comes after what
  // the withdrawn phone's would have done.
  expect(await kept.next("tessary")).toMatchObject({ type: "hello", replyTo: "h1", valid: true });
  expect(
    await desktop.invoke("tessary_find_operation_by_client", {
      deviceId: "phone-b",
      clientOperationId: "c2",
    }),
  ).toBeNull();
  expect(withdrawn.events("tessary")).toEqual([]);
});
