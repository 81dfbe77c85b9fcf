import { act, waitFor } from "@testing-library/react";
import { expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { fakeService } from "@/frame/service/testing/fakeService";
import { AuthProvider, restoreSession, sessionToken } from "@/frame/session";
import { authState, login } from "@/frame/session/auth";
import { renderInFrame } from "@/frame/testing/render";
import { useInstallingTool } from "@/features/devtools/installer";
import { standby } from "./standby";
import { TessaryWatch } from "./TessaryWatch";

test("the heartbeat starts for the session, and its results are reported or end the session", async () => {
  for (const command of ["presence_heartbeat_start", "presence_heartbeat_stop"]) {
    fakeBridge.handle(command, () => null);
  }
  fakeBridge.handle("client_profile_env", () => ({}));
  renderInFrame(
    <AuthProvider>
      <TessaryWatch />
    </AuthProvider>,
  );
  await act(() => restoreSession());
  await act(() => login({ token: "t1", user: { id: "u", phone: "13800138000" } }));
  await waitFor(() =>
    expect(fakeBridge.callsOf("presence_heartbeat_start")).toEqual([
      {
        token: "t1",
        payload: { remoteControlEnabled: false, tessaryRunning: false, capabilities: null },
      },
    ]),
  );

  const beat = (kind: string, atMs: number, code: string | null = null) =>
    act(() =>
      fakeBridge.emit("presence-heartbeat", {
        kind,
        atMs,
        sampleStartedMs: atMs,
        origin: "https://r1.relay.example",
        usedBackup: false,
        latencyMs: null,
        cause: "timeout",
        code,
      }),
    );
  beat("failure", 1_000);
  beat("failure", 2_000);
  await waitFor(() =>
    expect(fakeService.reports).toContainEqual(
      expect.objectContaining({
        kind: "network",
        message: "电脑在线心跳连续失败",
        path: "POST /api/account/devices/presence",
        method: "POST",
      }),
    ),
  );

  beat("unauthorized", 3_000, "session_superseded");
  expect(sessionToken()).toBeNull();
  await waitFor(() => expect(authState.getState().sessionExpired).toBe(true));
});

test("a finished tool installation tells the service at once what a running standby can do", async () => {
  fakeBridge.handle("presence_heartbeat_update", () => null);
  fakeBridge.handle("list_codex_spawn_candidates", () => ({
    paths: ["/usr/local/bin/codex"],
    officialAppInstalled: false,
  }));
  fakeBridge.handle("dev_tools_status", () => ({ codex: { installed: true, applied: true } }));
  const running = vi.spyOn(standby, "status", "get").mockReturnValue("running");
  renderInFrame(
    <AuthProvider>
      <TessaryWatch />
    </AuthProvider>,
  );
  act(() => useInstallingTool.setState("codexCli", true));
  expect(fakeBridge.callsOf("presence_heartbeat_update")).toEqual([]);
  act(() => useInstallingTool.setState(null, true));
  await waitFor(() =>
    expect(fakeBridge.callsOf("presence_heartbeat_update")).toMatchObject([
      {
        immediate: true,
        payload: {
          tessaryRunning: true,
          capabilities: { agents: { codex: { installed: true, bridgeReady: true } } },
        },
      },
    ]),
  );
  running.mockRestore();
});
