// Notices that another program, another window or the user has changed Codex's configuration.

import { CodexConfigApi, type RelayStatus } from "@/features/codex/commands";
import { GatewayApi } from "@/features/gateway/commands";
import { hasPortDrift } from "@/features/gateway/serving";
import { delay } from "@/frame/delay";
import type { OperationToken } from "@/frame/operations";
import { toast } from "@/frame/toast";
import { isAdjusting, OWN_CONFIG, type ServiceSwitch } from "./serviceSwitch";
import { translate } from "./texts";

/** Drift has to last this long: a first look may have caught somebody's write half done. */
const CONFIRM_MS = 2_000;

interface Link extends RelayStatus {
  /** Codex points at another window's gateway. */
  portDrift: boolean;
}

const isBroken = (link: Link) => link.linkDrift.length > 0 || link.portDrift;

/** Null when the files cannot be looked at. */
async function readLink(token: OperationToken): Promise<Link | null> {
  const [status, gateway] = await Promise.all([
    CodexConfigApi.readRelayStatus().catch(() => null),
    GatewayApi.status().catch(() => null),
  ]);
  token.check();
  return status && { ...status, portDrift: hasPortDrift(status.baseUrl, gateway) };
}

async function confirmDrift(service: ServiceSwitch, token: OperationToken): Promise<void> {
  await delay(CONFIRM_MS);
  const link = await readLink(token);
  if (link?.configOwner !== OWN_CONFIG || !isBroken(link)) return;
  await service.giveWay({ linkDrift: link.linkDrift });
  toast.warning(translate(link.portDrift ? "service.toast.takenOver" : "service.toast.linkDrift"));
}

/** Looks once. Anything that the user does meanwhile cancels it. */
export async function checkOwnership(service: ServiceSwitch): Promise<void> {
  if (isAdjusting(service.state)) return;
  const token = service.guard.capture();
  const link = await readLink(token);
  if (!link) return;
  const active = service.state.phase === "active";

  if (link.configOwner && link.configOwner !== OWN_CONFIG) {
    await service.giveWay({ externalOwner: link.configOwner, linkDrift: [] });
    if (active) toast.warning(translate("service.toast.externalTookOver"));
    return;
  }

  service.store.setState({ externalOwner: null });
  if (link.configOwner) {
    if (active && isBroken(link)) await confirmDrift(service, token);
    else service.store.setState({ linkDrift: link.linkDrift });
  } else if (active && link.configReadable) {
    await service.giveWay({});
    toast.warning(translate("service.toast.externalCleared"));
  }
}
