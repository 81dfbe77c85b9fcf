// The desktop's presence heartbeat against the stand-in service: what a report carries, one retry
// on the route that recovery finds when the active one is down, and silence once stopped.

import { afterEach, expect, test } from "vitest";
import { routeCatalog } from "../../tools/service/areas/relay";
import { Headless } from "../support/headless";
import { Home } from "../support/home";
import { withStandInService } from "../support/signed-in";

const setup = withStandInService();
const cleanups: (() => Promise<unknown> | void)[] = [];
afterEach(async () => {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
});

interface Beat {
  kind: string;
  atMs: number;
  sampleStartedMs: number;
  origin: string;
  usedBackup: boolean;
  latencyMs: number | null;
  cause: string | null;
  code: string | null;
}

const PRESENCE = "/api/account/devices/presence";

test("the heartbeat reports the node, retries once on the recovered route, and stops", async () => {
  const home = Home.temporary();
  cleanups.push(() => home.remove());
  const { service } = setup;
  const { deviceId, session } = service.signIn();
  const device = service.account().devices.find((known) => known.deviceId === deviceId)!;
  const [primary, second] = service.routes;

  const backend = new Headless(home.env);
  cleanups.push(() => backend.stop());
  const route = await backend.invoke<{ revision: number }>("network_route_snapshot");
  await backend.invoke("configure_network_route", {
    origin: primary.origin,
    preferences: { catalog: routeCatalog(service.routes), custom: [], manualId: null },
    expectedRevision: route.revision,
  });
  const node = await backend.invoke<{ endpointId: string }>("p2p_start");
  const capabilities = { projects: [{ id: "p1", name: "demo" }] };
  await backend.invoke("presence_heartbeat_start", {
    token: session.token,
    payload: { remoteControlEnabled: true, tessaryRunning: true, capabilities },
  });
  const beats = () => backend.events<Beat>("presence-heartbeat");

  // The first report goes out at once, not a beat later, and names the node.
  await expect.poll(beats).toHaveLength(1);
  expect(beats()[0]).toMatchObject({
    kind: "success",
    origin: primary.origin,
    usedBackup: false,
    cause: null,
    code: null,
  });
  expect(beats()[0]!.latencyMs).toBeGreaterThanOrEqual(0);
  expect(device.presence).toMatchObject({
    remoteControlEnabled: true,
    p2p: { addr: { id: node.endpointId }, capabilities },
  });
  expect(device.lastSeenAtMs).not.toBeNull();
  const first = service.requestsTo(PRESENCE)[0]!;
  expect(first.headers).toMatchObject({
    authorization: `Bearer ${session.token}`,
    "x-pelmora-client": "desktop",
    "content-type": "application/json",
  });
  expect(first.headers["user-agent"]).toMatch(/^PELMORA\//);

  // The active route goes down: recovery finds the second one, and the report is sent there once.
  await primary.stop();
  const stopped = Date.now();
  await backend.invoke("presence_heartbeat_update", {
    payload: { remoteControlEnabled: false, tessaryRunning: false, capabilities: null },
    immediate: true,
  });
  await expect.poll(beats, { timeout: 30_000 }).toHaveLength(2);
  const retried = beats()[1]!;
  expect(retried).toMatchObject({ kind: "success", origin: second.origin, usedBackup: true });
  expect(retried.sampleStartedMs).toBeGreaterThanOrEqual(stopped);
  const reports = service.requestsTo(PRESENCE);
  expect(reports.map(({ route }) => route)).toEqual(["primary", "second"]);
  expect(device.presence).toEqual({ remoteControlEnabled: false });

  // Stopped: a wake-up sends nothing more.
  await backend.invoke("presence_heartbeat_stop");
  await backend.invoke("presence_heartbeat_update", {
    payload: { remoteControlEnabled: true, tessaryRunning: false, capabilities: null },
    immediate: true,
  });
  await new Promise((resolve) => setTimeout(resolve, 1_000));
  expect(service.requestsTo(PRESENCE)).toHaveLength(2);
  expect(beats()).toHaveLength(2);
}, 60_000);
