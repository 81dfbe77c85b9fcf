import { afterEach, expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { selectWorkspace } from "@/frame/session";
import { setSession } from "@/frame/session/current";
import { standby } from "./standby";

afterEach(async () => {
  vi.restoreAllMocks();
  await standby.stop();
  selectWorkspace("personal");
});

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
