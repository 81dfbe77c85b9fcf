// The service's announcements reach the user as system notifications, once each, also across
// restarts: the back end polls every minute with the session that its presence heartbeat holds.

import { afterEach, expect, test } from "vitest";
import { routeCatalog } from "../../tools/service/areas/relay";
import { StandInService } from "../../tools/service/service";
import { initialState } from "../../tools/service/state";
import { Headless } from "../support/headless";
import { Home } from "../support/home";

const cleanups: (() => Promise<unknown> | void)[] = [];
afterEach(async () => {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
});

interface Shown {
  title: string;
  body: string;
}

test("a new announcement raises one notification, and only one across restarts", async () => {
  const home = Home.temporary();
  cleanups.push(() => home.remove());
  const service = await StandInService.start(initialState());
  cleanups.push(() => service.stop());
  const { session } = service.signIn();
  const announce = (id: string, title: string) =>
    service.state.announcements.push({
      id,
      title,
      publishedAt: new Date().toISOString(),
      contentHtml: `<p>${title}</p>`,
    });

  /** A run of the back end, signed in as the UI would sign it in. */
  async function run(): Promise<Headless> {
    const backend = new Headless(home.env);
    cleanups.push(() => backend.stop());
    // The route is kept from one run to the next; the session is handed over at every start.
    const route = await backend.invoke<{ origin: string; revision: number }>(
      "network_route_snapshot",
    );
    if (!route.origin) {
      await backend.invoke("configure_network_route", {
        origin: service.origin,
        preferences: { catalog: routeCatalog(service.routes), custom: [], manualId: null },
        expectedRevision: route.revision,
      });
    }
    await backend.invoke("presence_heartbeat_start", {
      token: session.token,
      payload: { remoteControlEnabled: false, tessaryRunning: false, capabilities: null },
    });
    return backend;
  }
  /** The first poll comes a minute after the start. */
  async function shown(backend: Headless): Promise<Shown[]> {
    await expect
      .poll(() => backend.events("system-notification").length, { timeout: 90_000 })
      .toBeGreaterThan(0);
    return backend.events<Shown>("system-notification");
  }

  announce("maintenance", "今晚维护");
  const first = await run();
  expect(await shown(first)).toEqual([{ title: "Pelmora 新公告", body: "今晚维护" }]);
  await first.stop();

  // The next run tells of the new one alone: the first is remembered.
  announce("plans", "新套餐上线");
  const second = await run();
  expect(await shown(second)).toEqual([{ title: "Pelmora 新公告", body: "新套餐上线" }]);
  const polls = service.requestsTo("/api/announcements");
  expect(polls).toHaveLength(2);
  expect(polls.every(({ headers }) => headers.authorization === `Bearer ${session.token}`)).toBe(
    true,
  );
}, 240_000);
