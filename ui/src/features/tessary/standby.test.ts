import { afterEach, expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { selectWorkspace } from "@/frame/session";
import { setSession } from "@/frame/session/current";
import { projects, standby } from "./standby";

afterEach(async () => {
  vi.restoreAllMocks();
  await standby.stop();
  selectWorkspace("personal");
});

/**
 * A standby that finds Codex and the relay ready, with its link started and stopped at once and a
 * back end that takes the stops and `commands`.
 */
function readyToStart(...commands: string[]) {
  vi.spyOn(standby, "checkReadiness").mockResolvedValue({
    ok: true,
    codexInstalled: true,
    relayReady: true,
  });
  vi.spyOn(standby.link, "start").mockResolvedValue({ ok: true, endpointId: "e" });
  vi.spyOn(standby.link, "stop").mockResolvedValue();
  for (const command of [
    ...commands,
    "tessary_host_stop",
    "tessary_stop_all_runners",
    "set_prevent_sleep",
  ]) {
    fakeBridge.handle(command, () => null);
  }
}

test("phone turns are billed to the workspace the user works in, also after a switch", async () => {
  await setSession({ token: "t", user: { id: "user-1", phone: "13800000000" } });
  selectWorkspace("team-7");
  vi.spyOn(standby, "checkReadiness").mockResolvedValue({
    ok: true,
    codexInstalled: true,
    relayReady: true,
    codexPath: "/usr/bin/codex",
  });
  vi.spyOn(standby.link, "start").mockResolvedValue({ ok: true, endpointId: "e" });
  vi.spyOn(standby.link, "stop").mockResolvedValue();
  for (const command of [
    "tessary_host_start",
    "tessary_host_billing_scope",
    "tessary_host_projects",
    "tessary_host_stop",
    "tessary_stop_all_runners",
    "set_prevent_sleep",
  ]) {
    fakeBridge.handle(command, () => ({ runtimeId: "r", maxConcurrentRunners: 2 }));
  }
  standby.listen();

  selectWorkspace("team-8"); // not running yet: the start carries the selection
  expect(fakeBridge.callsOf("tessary_host_billing_scope")).toEqual([]);
  await standby.start();
  expect(fakeBridge.callsOf("tessary_host_start")).toEqual([
    { input: expect.objectContaining({ billingScopeId: "team-8" }) },
  ]);

  selectWorkspace("personal");
  selectWorkspace("team-9");
  expect(fakeBridge.callsOf("tessary_host_billing_scope")).toEqual([
    { billingScopeId: "personal" },
    { billingScopeId: "team-9" },
  ]);
});

test("a stop while the link starts leaves neither the link nor the host running", async () => {
  await setSession({ token: "t", user: { id: "user-1", phone: "13800000000" } });
  readyToStart();
  fakeBridge.handle("tessary_host_start", () => ({ runtimeId: "r", maxConcurrentRunners: 2 }));
  const linkStop = vi.spyOn(standby.link, "stop").mockResolvedValue();
  for (const late of ["link", "host"] as const) {
    let started: () => void = () => undefined;
    const waiting = new Promise<void>((done) => (started = done));
    vi.spyOn(standby.link, "start").mockImplementation(async () => {
      if (late === "link") await waiting;
      return { ok: true, endpointId: "e" };
    });
    fakeBridge.handle("tessary_host_start", async () => {
      if (late === "host") await waiting;
      return { runtimeId: "r", maxConcurrentRunners: 2 };
    });
    linkStop.mockClear();
    const hostStops = fakeBridge.callsOf("tessary_host_stop").length;

    const starting = standby.start();
    await vi.waitFor(() =>
      expect(late === "link" || fakeBridge.callsOf("tessary_host_start").length > 0).toBe(true),
    );
    await standby.stop();
    expect(linkStop).toHaveBeenCalledTimes(1);
    started();
    await starting;
    expect(standby.status).toBe("stopped");
    // The stop's own, then the start's undoing of what came up after it.
    expect(linkStop).toHaveBeenCalledTimes(2);
    expect(fakeBridge.callsOf("tessary_host_stop").length - hostStops).toBe(
      late === "host" ? 2 : 1,
    );
  }
});

test("a stop after the host has started leaves the standby off, its flag off and the computer free to sleep", async () => {
  await setSession({ token: "t", user: { id: "user-1", phone: "13800000000" } });
  fakeBridge.storeFiles["settings.json"] = {};
  readyToStart();
  fakeBridge.handle("tessary_host_start", () => ({ runtimeId: "r", maxConcurrentRunners: 2 }));
  // The steps that come after the host's start, each held until the stop has been asked for.
  for (const late of ["tessary_host_projects", "set_prevent_sleep"]) {
    let started: () => void = () => undefined;
    let waiting = new Promise<void>((done) => (started = done));
    fakeBridge.handle("tessary_host_projects", async () => {
      if (late === "tessary_host_projects") await waiting;
    });
    fakeBridge.handle("set_prevent_sleep", async ({ system }: { system: boolean }) => {
      if (late === "set_prevent_sleep" && system) await waiting;
    });
    const hostStops = fakeBridge.callsOf("tessary_host_stop").length;

    const starting = standby.start();
    await vi.waitFor(() => expect(fakeBridge.callsOf(late).length).toBeGreaterThan(0));
    const stopping = standby.stop();
    await vi.waitFor(() =>
      expect(fakeBridge.callsOf("tessary_host_stop").length).toBeGreaterThan(hostStops),
    );
    // The keep-awake requests go one after another: that stop waits for the start's.
    if (late === "tessary_host_projects") await stopping;
    started();
    waiting = Promise.resolve();
    await Promise.all([starting, stopping]);

    expect(standby.status, late).toBe("stopped");
    expect(fakeBridge.callsOf("set_prevent_sleep").at(-1), late).toEqual({
      system: false,
      display: false,
    });
    expect(fakeBridge.storeFiles["settings.json"], late).toEqual({
      "remoteControl.enabled.user-1": false,
    });
  }
});

test("a project withdrawn while the standby starts is not among those that the host serves", async () => {
  await setSession({ token: "t", user: { id: "user-1", phone: "13800000000" } });
  fakeBridge.storeFiles["settings.json"] = {
    "remoteControl.allowedProjects.user-1": [
      { id: "p_site", name: "site", path: "/w/site" },
      { id: "p_api", name: "api", path: "/w/api" },
    ],
  };
  readyToStart();
  // The back end serves the list of its latest call, as its host does.
  let served: { id: string }[] = [];
  let started: () => void = () => undefined;
  const waiting = new Promise<void>((done) => (started = done));
  fakeBridge.handle(
    "tessary_host_start",
    async ({ input }: { input: { projects: { id: string }[] } }) => {
      served = input.projects;
      await waiting;
      return { runtimeId: "r", maxConcurrentRunners: 2 };
    },
  );
  fakeBridge.handle("tessary_host_projects", ({ projects }: { projects: { id: string }[] }) => {
    served = projects;
    return null;
  });
  standby.listen();

  const starting = standby.start();
  await vi.waitFor(() => expect(fakeBridge.callsOf("tessary_host_start")).toHaveLength(1));
  await projects.removeAllowedProject("p_api");
  started();
  await starting;
  expect(standby.status).toBe("running");
  expect(served.map(({ id }) => id)).toEqual(["p_site"]);
});

test("a standby that cannot come back after a restart says why in the connection log", async () => {
  await setSession({ token: "t", user: { id: "user-1", phone: "13800000000" } });
  fakeBridge.storeFiles["settings.json"] = { "remoteControl.enabled": true };
  for (const command of ["tessary_host_stop", "tessary_stop_all_runners", "set_prevent_sleep"]) {
    fakeBridge.handle(command, () => null);
  }
  vi.spyOn(standby, "checkReadiness").mockResolvedValue({
    ok: false,
    failureKind: "relay_not_applied",
    reason: "本机配置未生效，请重新开启一次服务。",
    codexInstalled: true,
    relayReady: false,
  });
  let entries: { kind: string; text: string; detail: string | null }[] = [];
  const off = standby.onLog((log) => (entries = log));
  await standby.restore(() => true);
  off();
  expect(entries.at(-1)).toMatchObject({
    kind: "error",
    text: "暂时无法恢复接收手机任务，请在 Tessary 页面重试。",
    detail: "本机配置未生效，请重新开启一次服务。",
  });
  // The bare flag of an earlier version now belongs to the user who read it.
  expect(fakeBridge.storeFiles["settings.json"]).toEqual({ "remoteControl.enabled.user-1": true });
});

test("a standby stopped as its session ends is off for that user at the next sign-in", async () => {
  await setSession({ token: "t", user: { id: "user-1", phone: "13800000000" } });
  fakeBridge.storeFiles["settings.json"] = {};
  readyToStart("tessary_host_projects");
  fakeBridge.handle("tessary_host_start", () => ({ runtimeId: "r", maxConcurrentRunners: 2 }));
  await standby.start();
  expect(fakeBridge.storeFiles["settings.json"]).toEqual({ "remoteControl.enabled.user-1": true });

  // The service ends the session: it is gone before the standby has stopped.
  await setSession(null);
  await standby.stop();
  expect(fakeBridge.storeFiles["settings.json"]).toEqual({ "remoteControl.enabled.user-1": false });

  await setSession({ token: "t2", user: { id: "user-1", phone: "13800000000" } });
  expect(await standby.enabled()).toBe(false);
});
