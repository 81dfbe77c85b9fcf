// What runs while a user is signed in, whatever view shows: the standby comes back once the relay
// service is active, the presence heartbeat carries this computer's state to the service and its
// results are acted on, the installation's profile is reported, a switch of the service's access
// point is reported, and a finished tool installation refreshes what the phone is told this
// computer can do.

import { useEffect, useRef } from "react";
import { appWindow, listen } from "@/frame/bridge";
import { onEndpointChanged, routeMeasurement, routeState } from "@/frame/routes";
import { reportClientError } from "@/frame/service";
import { expireSession, sessionToken, useAuth } from "@/frame/session";
import { useInstallingTool } from "@/features/devtools/installer";
import { useService } from "@/features/service/service";
import { tessaryApi } from "./commands";
import { type HeartbeatResult, HeartbeatWatch } from "./heartbeat";
import { startClientProfileSchedule } from "./profile";
import { standby } from "./standby";

const PRESENCE_UPDATE_MS = 5 * 60_000;
const FALLBACK = { remoteControlEnabled: false, tessaryRunning: false, capabilities: null };

const heartbeat = new HeartbeatWatch({
  signedIn: () => sessionToken() !== null,
  sample: (result) => routeMeasurement.recordHeartbeatLatency(result),
  report: reportClientError,
  // The service has ended the session, as when one of its answers says so.
  endSession: expireSession,
});

/** Starts the heartbeat once the route is known, unless the session has changed meanwhile. */
async function startHeartbeat(token: string, payload: unknown, stopped: () => boolean) {
  // Without a ready route the heartbeat still starts: its failures then show the outage.
  await routeState.ensureReady().catch(() => undefined);
  if (stopped() || sessionToken() !== token) return;
  heartbeat.resetOutage();
  await tessaryApi.presenceStart(token, payload);
}

export function TessaryWatch() {
  const { session } = useAuth();
  const token = session?.token ?? null;
  const active = useService((state) => state.phase === "active" && state.switchOn);

  useEffect(() => listen<HeartbeatResult>("presence-heartbeat", (r) => heartbeat.handle(r)), []);

  useEffect(() => {
    if (!active) return;
    let current = true;
    void standby.restore(() => current);
    return () => {
      current = false;
    };
  }, [active]);

  useEffect(() => {
    if (!token) return;
    let stopped = false;
    const update = (immediate: boolean) =>
      void standby
        .presence()
        .then((payload) => (stopped ? undefined : tessaryApi.presenceUpdate(payload, immediate)))
        .catch(() => undefined);
    void standby
      .presence()
      .catch(() => FALLBACK)
      .then((payload) => startHeartbeat(token, payload, () => stopped))
      .catch(() => undefined);
    const offStatus = standby.onStatus(() => update(true));
    const timer = setInterval(() => update(false), PRESENCE_UPDATE_MS);
    const visible = () => {
      if (document.visibilityState === "visible") update(false);
    };
    const offFocus = appWindow.onFocusChange((focused) => {
      if (focused) update(false);
    });
    document.addEventListener("visibilitychange", visible);
    return () => {
      stopped = true;
      offStatus();
      clearInterval(timer);
      document.removeEventListener("visibilitychange", visible);
      offFocus();
      void tessaryApi.presenceStop().catch(() => undefined);
    };
  }, [token]);

  useEffect(() => (token ? startClientProfileSchedule() : undefined), [token]);

  useEffect(
    () =>
      onEndpointChanged((change) => {
        if (!change.originChanged) return;
        reportClientError({
          kind: "network",
          message: change.kind === "backup" ? "已切换到备用接入点" : "已切回主接入点",
          detail: `reason=${change.reason} origin=${change.origin}`,
        });
      }),
    [],
  );

  const installing = useInstallingTool();
  const wasInstalling = useRef(installing);
  useEffect(() => {
    if (wasInstalling.current && !installing) void standby.refreshCapabilities();
    wasInstalling.current = installing;
  }, [installing]);

  return null;
}
