// A paired phone's session with the real back end: refusal, grant, hello, envelopes both ways, a
// reconnect, a picture up to a claim and an artifact down. The phone is the stand-in of tools/phone.

import { statSync } from "node:fs";
import { join } from "node:path";
import { afterEach, expect, test } from "vitest";
import { loopbackPhone, nodePort } from "../p2p/network";
import { Headless } from "../support/headless";
import { Home } from "../support/home";

const cleanups: (() => Promise<unknown> | void)[] = [];
afterEach(async () => {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
});

function phone(home: Home) {
  const peer = loopbackPhone(join(home.path, "phone.key"));
  cleanups.push(() => peer.stop());
  return peer;
}

/** A turn that the phone `device` asked for, accepted into the store: its artifacts go down. */
async function acceptTurn(desktop: Headless, home: Home, device: unknown): Promise<string> {
  const { operationId } = await desktop.invoke<{ operationId: string }>("tessary_accept_turn", {
    input: {
      clientOperationId: "c1",
      deviceId: device,
      threadId: "t1",
      projectId: "p1",
      workspaceId: "w1",
      workspaceKind: "shared_local",
      rootRef: home.project,
      runtimeCwd: home.project,
      billingScopeId: "b",
      prompt: "draw",
    },
  });
  return operationId;
}

interface Session {
  peer: string;
  kind: string;
  detail: string | null;
}

test("a phone is refused, then granted, and carries envelopes, a picture and an artifact", async () => {
  const home = Home.temporary();
  cleanups.push(() => home.remove());
  const desktop = new Headless(home.env);
  cleanups.push(() => desktop.stop());
  const started = await desktop.invoke<{ endpointId: string }>("p2p_start");
  const port = nodePort(desktop.pid);

  const first = phone(home);
  const { id } = await first.next("ready");
  first.send(`dial ${started.endpointId} 127.0.0.1:${port}`);
  // The refusal may come before the dial has ended, or just after.
  await expect
    .poll(() => [...first.events("failed"), ...first.events("closed")])
    .toEqual([expect.objectContaining({ application: true, code: 4403, reason: "no_grants" })]);
  expect(desktop.events("p2p://peer")).toEqual([
    { accepted: false, peer: id, reason: "no_grants" },
  ]);

  expect(await desktop.invoke("p2p_sync_grants", { phones: [{ endpointId: id }] })).toBe(1);
  await first.ask(`dial ${started.endpointId} 127.0.0.1:${port}`, "connected");
  first.send("hello 1 Pixel");
  await expect.poll(() => desktop.events("p2p://connections")).toEqual([{ count: 1 }]);
  expect(desktop.events<Session>("p2p://session")).toEqual([
    { peer: id, kind: "handshake", detail: "Pixel · vtest-phone · protocol 1" },
  ]);
  expect(desktop.events("p2p://link").at(-1)).toMatchObject({ peer: id, stage: "established" });

  first.send(`send {"v":1,"id":"m1","type":"turn.submit","body":{"text":"hi"}}`);
  await expect
    .poll(() => desktop.events("p2p://tessary"))
    .toEqual([{ peer: id, msg: { v: 1, id: "m1", type: "turn.submit", body: { text: "hi" } } }]);
  await desktop.invoke("p2p_send_tessary", {
    peer: id,
    msg: { v: 1, id: "r1", type: "turn.accepted", replyTo: "m1", body: {} },
  });
  expect((await first.next("frame")).text).toBe(
    `{"body":{},"id":"r1","replyTo":"m1","type":"turn.accepted","v":1}`,
  );

  // The same phone again: its new session takes the entry, and the count stays one.
  const second = phone(home);
  await second.next("ready");
  await second.ask(`dial ${started.endpointId} 127.0.0.1:${port}`, "connected");
  second.send("hello 1 Again");
  await expect
    .poll(() => desktop.events<Session>("p2p://session").map(({ kind }) => kind))
    .toEqual(["handshake", "handshake"]);
  const status = await desktop.invoke<{ sessions: { label: string }[]; connectedCount: number }>(
    "p2p_status",
  );
  expect(status.connectedCount).toBe(1);
  expect(status.sessions.map(({ label }) => label)).toEqual(["Again"]);

  const sent = await second.ask(`file pic-1 ${16 << 20}`, "uploaded", 60_000);
  const taken = await desktop.invoke<{ path: string; size: number }>("p2p_take_tessary_upload", {
    uploadId: "pic-1",
    mime: "image/png",
    size: 16 << 20,
    digest: sent.digest,
  });
  expect(taken.size).toBe(16 << 20);
  expect(taken.path.endsWith(join("tessary-uploads", "pic-1.png"))).toBe(true);
  expect(statSync(taken.path).size).toBe(16 << 20);

  // An image that a turn produced goes down on a stream of its request id, whole.
  const operationId = await acceptTurn(desktop, home, id);
  const image = Buffer.concat([Buffer.from("89504e470d0a1a0a", "hex"), Buffer.alloc(1 << 20, 7)]);
  const artifact = await desktop.invoke<{ artifactId: string; size: number; digest: string }>(
    "tessary_register_generated_artifact",
    { input: { operationId, base64: image.toString("base64") } },
  );
  const artifactArgs = { peer: id, artifactId: artifact.artifactId, requestId: "art-1" };
  expect(await desktop.invoke("p2p_send_tessary_artifact", artifactArgs)).toBeNull();
  expect(await second.next("file")).toMatchObject({
    id: "art-1",
    bytes: image.length,
    digest: artifact.digest,
  });
  await expect(
    desktop.invoke("p2p_send_tessary_artifact", { ...artifactArgs, peer: "someone" }),
  ).rejects.toBe("该设备的直连会话已断开");
});

test("a termination request does not wait for a phone that stopped taking a file", async () => {
  const home = Home.temporary();
  cleanups.push(() => home.remove());
  const desktop = new Headless(home.env);
  cleanups.push(() => desktop.stop());
  const started = await desktop.invoke<{ endpointId: string }>("p2p_start");
  const peer = phone(home);
  const { id } = await peer.next("ready");
  await desktop.invoke("p2p_sync_grants", { phones: [{ endpointId: id }] });
  await peer.ask(`dial ${started.endpointId} 127.0.0.1:${nodePort(desktop.pid)}`, "connected");
  peer.send("hello 1 Pixel");
  await expect.poll(() => desktop.events("p2p://connections")).toEqual([{ count: 1 }]);
  const operationId = await acceptTurn(desktop, home, id);
  const image = Buffer.concat([Buffer.from("89504e470d0a1a0a", "hex"), Buffer.alloc(32 << 20, 7)]);
  const artifact = await desktop.invoke<{ artifactId: string }>(
    "tessary_register_generated_artifact",
    { input: { operationId, base64: image.toString("base64") } },
  );
  const sentBytes = async () =>
    (await desktop.invoke<{ sessions: { txBytes: number }[] }>("p2p_status")).sessions[0]!.txBytes;
  const before = await sentBytes();
  // The phone is frozen: it takes no more bytes, and the link would wait for its idle time.
  peer.signal("SIGSTOP");
  cleanups.push(() => peer.signal("SIGCONT"));
  const send = desktop
    .invoke("p2p_send_tessary_artifact", {
      peer: id,
      artifactId: artifact.artifactId,
      requestId: "a1",
    })
    .then(
      () => "sent",
      (error: unknown) => String(error),
    );
  // The first of the bytes have gone out: the send is under way.
  await expect.poll(sentBytes).toBeGreaterThan(before + 8_192);
  const asked = Date.now();
  expect(await desktop.signal("SIGTERM")).toBe(0);
  expect(Date.now() - asked).toBeLessThan(15_000);
  // The send is still answered, as given up, before the back end ends.
  expect(await send).toMatch(/^发送 Tessary 产物失败：(打开文件流失败|写文件\S*失败): 发送已取消$/);
});
