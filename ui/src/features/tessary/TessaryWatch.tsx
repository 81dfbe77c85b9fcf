// What runs while a user is signed in, whatever view shows: the standby comes back once the relay
// service is active, the presence heartbeat carries this computer's state to the service, the
// installation's profile is reported, a switch of the service's access point is reported, and a
// finished tool installation refreshes what the phone is told this computer can do.

import { useEffect, useRef } from "react";
import { appWindow } from "@/frame/bridge";
import { onEndpointChanged } from "@/frame/routes";
import { reportClientError } from "@/frame/service";
import { useAuth } from "@/frame/session";
import { useInstallingTool } from "@/features/devtools/installer";
import { useService } from "@/features/service/service";
import { tessaryApi } from "./commands";
import { startClientProfileSchedule } from "./profile";
import { standby } from "./standby";

const PRESENCE_UPDATE_MS = 5 * 60_000;
const FALLBACK = { remoteControlEnabled: false, tessaryRunning: false, capabilities: null };

export function TessaryWatch() {
  const { session } = useAuth();
  const token = session?.token ?? null;
  const active = useService((state) => state.phase === "active" && state.switchOn);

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
      .then((payload) => (stopped ? undefined : tessaryApi.presenceStart(token, payload)))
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
