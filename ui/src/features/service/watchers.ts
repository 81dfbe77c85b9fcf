// What goes on by itself while the shell shows.

import { markRestartNeeded } from "@/features/codex/restartNotice";
import { refreshCatalogIfDue } from "@/features/relays/catalogSync";
import { catalogApi } from "@/features/relays/commands";
import { tray } from "@/features/tray/commands";
import { appWindow } from "@/frame/bridge";
import { ignoreCancellation, isCancellation } from "@/frame/operations";
import { onEndpointChanged } from "@/frame/routes";
import { errorMessage, reportClientError, reportFailure } from "@/frame/service";
import { toast } from "@/frame/toast";
import { checkOwnership } from "./ownership";
import { isAdjusting, type ServicePhase, type ServiceSwitch } from "./serviceSwitch";
import { translate } from "./texts";

const OWNERSHIP_MS = 10_000;
const SUPERVISION_MS = 30_000;
export const CATALOG_BACK_OFF_MS = 300_000;

/** Each watcher returns the function that ends it. */
type Stop = () => void;

function all(...stops: Stop[]): Stop {
  return () => stops.forEach((stop) => stop());
}

/** A trigger for `job` that does nothing while the job runs. Failures are reported under `path`. */
function oneAtATime(path: string, job: () => Promise<void>): () => void {
  let running = false;
  return () => {
    if (running) return;
    running = true;
    void job()
      .catch(ignoreCancellation)
      .catch((error) => reportFailure(error, { path }))
      .finally(() => (running = false));
  };
}

function every(ms: number, tick: () => void): Stop {
  const timer = setInterval(tick, ms);
  return () => clearInterval(timer);
}

const onFocus = (handler: () => void) => appWindow.onFocusChange((focused) => focused && handler());

function onVisibilityChange(handler: () => void): Stop {
  document.addEventListener("visibilitychange", handler);
  return () => document.removeEventListener("visibilitychange", handler);
}

/** Tells the present phase, and each later one. */
function onPhase({ store }: ServiceSwitch, handler: (phase: ServicePhase) => void): Stop {
  handler(store.getState().phase);
  return store.subscribe(({ phase }, before) => phase !== before.phase && handler(phase));
}

function watchOwnership(service: ServiceSwitch): Stop {
  const check = oneAtATime("service.ownership", async () => {
    if (!document.hidden) await checkOwnership(service);
  });
  return all(every(OWNERSHIP_MS, check), onFocus(check), onVisibilityChange(check));
}

function superviseGateway(service: ServiceSwitch): Stop {
  const check = oneAtATime("service.recover", () => service.recover());
  return every(SUPERVISION_MS, check);
}

function keepCatalogFresh(service: ServiceSwitch): Stop {
  // On the monotonic clock: a system clock put back must not hold the refresh off for as long.
  let notBefore = -Infinity;
  const refresh = oneAtATime("catalog.refresh", async () => {
    if (service.state.phase !== "active" || performance.now() < notBefore) return;
    try {
      if (!(await refreshCatalogIfDue(service.guard.capture()))) return;
      markRestartNeeded();
      toast.done(translate("catalogInject.autoRefreshed"));
    } catch (error) {
      if (isCancellation(error)) return;
      notBefore = performance.now() + CATALOG_BACK_OFF_MS;
      const message = "自动刷新 Codex 模型目录失败";
      reportClientError({ kind: "runtime", message, detail: errorMessage(error) });
    }
  });
  const atActivation = onPhase(service, (phase) => phase === "active" && refresh());
  return all(atActivation, catalogApi.onRefreshDue(refresh), onFocus(refresh));
}

function syncTray(service: ServiceSwitch): Stop {
  const toggle = oneAtATime("service.trayToggle", async () => {
    if (isAdjusting(service.state)) return;
    const active = service.state.phase === "active";
    await service.press(!active);
    // The question is asked in the window, which is mostly hidden when the tray is used.
    if (active) await appWindow.show().then(appWindow.focus);
  });
  const mirror = onPhase(service, (phase) => {
    if (!isAdjusting(service.state)) tray.setActive(phase === "active");
  });
  return all(mirror, tray.onServiceToggle(toggle));
}

export function watchService(service: ServiceSwitch): Stop {
  return all(
    watchOwnership(service),
    superviseGateway(service),
    keepCatalogFresh(service),
    syncTray(service),
    onEndpointChanged(() => service.followRoute()),
  );
}
