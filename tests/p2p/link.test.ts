// The peer link across NATs, in network namespaces that each test makes for itself: desktop, NAT,
// bridge, NAT, phone, with the relay and two STUN servers on the bridge. Needs root; a user who is
// not root runs them through tests/p2p/unprivileged.sh, inside a user namespace.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { BIN, BRIDGE_IP, DESKTOP_IP, Network, Peer, type Nat } from "./network";

let folder: string;
let network: Network | undefined;

beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), "pelmora-link-"));
  execFileSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "ec",
      "-pkeyopt",
      "ec_paramgen_curve:prime256v1",
      "-nodes",
      "-days",
      "1",
      "-subj",
      "/CN=relay",
      "-addext",
      `subjectAltName=IP:${BRIDGE_IP}`,
      "-keyout",
      join(folder, "relay.key"),
      "-out",
      join(folder, "relay.pem"),
    ],
    { stdio: "ignore" },
  );
});

afterEach(async () => {
  await network?.remove();
  network = undefined;
  rmSync(folder, { recursive: true, force: true });
});

interface Setup {
  nat: Nat;
  relay?: boolean;
  udpBlocked?: boolean;
}

/** The network with its relay and STUN servers, a serving desktop and a phone. */
async function start({ nat, relay = true, udpBlocked = false }: Setup) {
  network = new Network(nat);
  if (udpBlocked) network.blockUdp(true);
  const { ns } = network;
  let relayPeer: ReturnType<Network["spawn"]> | undefined;
  if (relay) {
    relayPeer = network.spawn(ns.bridge, join(BIN, "pelmora-relay"), [
      "--listen",
      `${BRIDGE_IP}:443`,
      "--cert",
      join(folder, "relay.pem"),
      "--key",
      join(folder, "relay.key"),
    ]);
    await new Promise<void>((resolve) => relayPeer!.stdout!.once("data", () => resolve()));
  }
  for (const port of ["3478", "3479"]) {
    network.spawn(ns.bridge, "turnserver", [
      "-n",
      "--no-cli",
      "--no-tls",
      "--no-dtls",
      "--stun-only",
      "--listening-ip",
      BRIDGE_IP,
      "--listening-port",
      port,
      "--log-file",
      "stdout",
      "--no-stdout-log",
      "--pidfile",
      join(folder, `turn${port}.pid`),
    ]);
  }
  const common = [
    "--stun",
    `${BRIDGE_IP}:3478`,
    "--stun",
    `${BRIDGE_IP}:3479`,
    "--ca",
    join(folder, "relay.pem"),
    ...(relay ? ["--relay", `wss://${BRIDGE_IP}:443/relay`] : []),
  ];
  const phone = new Peer(
    network.spawn(ns.phone, join(BIN, "pelmora-phone"), [
      "--key",
      join(folder, "phone.key"),
      ...common,
    ]),
  );
  const phoneId = (await phone.next("ready")).id as string;
  const desktop = new Peer(
    network.spawn(ns.desktop, join(BIN, "pelmora-phone"), [
      "--serve",
      "--grant",
      phoneId,
      ...common,
    ]),
  );
  const ready = await desktop.next("ready");
  return {
    network,
    desktop,
    phone,
    desktopId: ready.id as string,
    port: ready.port as number,
    relayPeer,
  };
}

async function dialled(phone: Peer, desktopId: string, address?: string) {
  const connected = await phone.ask(
    `dial ${desktopId}${address ? ` ${address}` : ""}`,
    "connected",
  );
  phone.send("hello 1 phone");
  return connected;
}

async function pathOf(peer: Peer) {
  return (await peer.ask("stats", "stats")).path;
}

/** Waits until each peer holds its place on the relay, which dialling by id alone needs. */
async function registered(...peers: Peer[]) {
  for (const peer of peers) {
    await expect.poll(async () => (await peer.ask("stats", "stats")).relayRegistered).toBe(true);
  }
}

test("on one LAN without a relay the link is direct", async () => {
  const { network, desktop, desktopId, port } = await start({ nat: "masquerade", relay: false });
  // The desktop's router stands on its LAN.
  const lanPhone = new Peer(
    network.spawn(network.ns.natA, join(BIN, "pelmora-phone"), [
      "--key",
      join(folder, "phone.key"),
    ]),
  );
  await lanPhone.next("ready");
  const connected = await dialled(lanPhone, desktopId, `${DESKTOP_IP}:${port}`);
  expect(connected.path).toBe("direct");
  await desktop.next("hello");
  expect((await lanPhone.ask("ping", "pong")).rtt_us).toBeGreaterThan(0);
});

test("behind masquerade the link starts on the relay and moves to direct once UDP opens", async () => {
  const { network, desktop, phone, desktopId, relayPeer } = await start({
    nat: "masquerade",
    udpBlocked: true,
  });
  await registered(desktop, phone);
  const connected = await dialled(phone, desktopId);
  expect(connected.path).toBe("relay");
  await desktop.next("hello");
  await phone.ask("ping", "pong");
  expect(network.counters().directUdp).toBe(0);

  network.blockUdp(false);
  expect((await phone.ask("wait direct 30", "path", 40_000)).reached).toBe(true);
  const before = network.counters().directUdp;
  await phone.ask("upload 1048576", "uploaded");
  expect((await desktop.next("received")).intact).toBe(true);
  expect(network.counters().directUdp - before).toBeGreaterThan(1_000_000);
  expect(await pathOf(phone)).toBe("direct");

  relayPeer!.kill("SIGKILL");
  await phone.ask("upload 65536", "uploaded");
  expect((await desktop.next("received", 1)).intact).toBe(true);
  expect(phone.events("closed")).toEqual([]);
  expect(phone.events("connected")).toHaveLength(1);
});

test("behind fully random mappings the link stays on the relay and carries 64 MiB intact", async () => {
  const { network, desktop, phone, desktopId } = await start({ nat: "fully-random" });
  await registered(desktop, phone);
  await dialled(phone, desktopId);
  await desktop.next("hello");
  // Both STUN servers must have answered, which a busy machine may take a retry for.
  await expect
    .poll(async () => {
      const stats = await phone.ask("stats", "stats");
      return (stats.profile as { mapping_varies: boolean | null }).mapping_varies;
    })
    .toBe(true);
  const relayBefore = network.counters().relayTcp;
  await phone.ask("upload 67108864", "uploaded", 240_000);
  const received = await desktop.next("received", 0, 240_000);
  expect(received).toMatchObject({ bytes: 67108864, intact: true });
  expect(await pathOf(phone)).toBe("relay");
  // The desktop's router saw the bytes go to the relay, not to the phone's router.
  expect(network.counters().relayTcp - relayBefore).toBeGreaterThan(60_000_000);
  expect(network.counters().directUdp).toBeLessThan(1_000_000);
}, 300_000);

test("with all UDP dropped the profile says so and the relay still works", async () => {
  const { desktop, phone, desktopId } = await start({ nat: "masquerade", udpBlocked: true });
  await registered(desktop, phone);
  await dialled(phone, desktopId);
  await desktop.next("hello");
  await phone.ask("ping", "pong");
  // The probes that find UDP dropped end only when they give up.
  await expect
    .poll(async () => {
      const stats = await phone.ask("stats", "stats");
      return (stats.profile as { udp_v4: boolean | null }).udp_v4;
    })
    .toBe(false);
  const stats = await phone.ask("stats", "stats");
  expect(stats.path).toBe("relay");
  expect(stats.rttMs).not.toBeNull();
});

test("a direct path cut in mid-transfer under 5% loss leaves the same connection to finish", async () => {
  const { network, desktop, phone, desktopId } = await start({ nat: "masquerade" });
  await registered(desktop, phone);
  await dialled(phone, desktopId);
  await desktop.next("hello");
  expect((await phone.ask("wait direct 30", "path", 40_000)).reached).toBe(true);
  network.loss(5);
  phone.send("upload 16777216");
  await new Promise((resolve) => setTimeout(resolve, 1500));
  // Only the direct path: the relay runs over TCP.
  network.blockUdp(true, `ip daddr != ${BRIDGE_IP}`);
  await phone.next("uploaded", 0, 120_000);
  expect(await desktop.next("received", 0, 120_000)).toMatchObject({
    bytes: 16777216,
    intact: true,
  });
  expect(await pathOf(phone)).toBe("relay");
  expect(phone.events("closed")).toEqual([]);
  expect(phone.events("connected")).toHaveLength(1);
}, 180_000);

test("after the desktop moves to another address the same connection finds a direct path again", async () => {
  const { network, desktop, phone, desktopId, port } = await start({ nat: "masquerade" });
  await registered(desktop, phone);
  await dialled(phone, desktopId);
  await desktop.next("hello");
  expect((await phone.ask("wait direct 30", "path", 40_000)).reached).toBe(true);
  network.renumberDesktop("10.1.0.3");
  // The endpoint notices the new address by itself and offers it.
  await expect
    .poll(async () => ((await desktop.ask("stats", "stats")).addr as { direct: string[] }).direct, {
      timeout: 10_000,
    })
    .toContain(`10.1.0.3:${port}`);
  expect((await phone.ask("wait direct 30", "path", 40_000)).reached).toBe(true);
  await phone.ask("upload 1048576", "uploaded");
  expect(await desktop.next("received")).toMatchObject({ intact: true });
  await expect.poll(() => pathOf(desktop), { timeout: 20_000 }).toBe("direct");
  expect(phone.events("closed")).toEqual([]);
  expect(phone.events("connected")).toHaveLength(1);
});

test("a phone without a grant is refused with 4403 while the granted one goes on", async () => {
  const { network, desktop, phone, desktopId } = await start({ nat: "masquerade" });
  await registered(desktop, phone);
  await dialled(phone, desktopId);
  await desktop.next("hello");
  const stranger = new Peer(
    network.spawn(network.ns.phone, join(BIN, "pelmora-phone"), [
      "--ca",
      join(folder, "relay.pem"),
      "--relay",
      `wss://${BRIDGE_IP}:443/relay`,
    ]),
  );
  await stranger.next("ready");
  await registered(stranger);
  stranger.send(`dial ${desktopId}`);
  const refused = await Promise.race([stranger.next("closed"), stranger.next("failed")]);
  expect(refused).toMatchObject({ application: true, code: 4403 });
  expect((await phone.ask("ping", "pong")).rtt_us).toBeGreaterThan(0);
});
