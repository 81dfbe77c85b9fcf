import { CodexConfigApi } from "@/features/codex/commands";
import { GatewayApi } from "@/features/gateway/commands";
import { tray } from "@/features/tray/commands";
import { ignoreCancellation, type OperationToken } from "@/frame/operations";
import { onSessionStep } from "@/frame/session";
import type { ServiceSwitch } from "./serviceSwitch";

/** Ties the service to the session, until the returned function is called. */
export function joinSession(service: ServiceSwitch): () => void {
  let cleanUp: OperationToken | undefined;
  // Queued behind the write that was running when the session ended, so it undoes that one too.
  const write = (action: () => Promise<void>) => cleanUp?.write(action).catch(ignoreCancellation);

  const steps = [
    onSessionStep("session.openGuard", () => service.beginSession()),
    onSessionStep("session.closeGuard", () => (cleanUp = service.guard.close())),
    onSessionStep("sessionExpired.drain", () => write(async () => {})),
    onSessionStep("logout.stopProxy", () => write(GatewayApi.stop)),
    onSessionStep("logout.stopProxy", () => tray.setActive(false)),
    onSessionStep("logout.clearRelayConfig", () => write(CodexConfigApi.clearRelayConfig)),
  ];
  return () => steps.forEach((takeBack) => takeBack());
}
