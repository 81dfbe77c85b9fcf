import type { UpstreamOverride } from "@/features/gateway/commands";
import { upstreamOf } from "@/features/gateway/provision";
import { customRelayApi } from "@/features/relays/commands";
import { customProviderConfig } from "@/features/relays/relay";
import { isExclusiveRelay, readActiveRelay, type RelaySource } from "@/features/relays/settings";
import { resolveRelayConfigRoute } from "@/frame/routes";
import { type RelayConfig, serviceApi } from "@/frame/service";

/** Where the gateway is to send Codex's requests. */
export interface ProvisioningPlan {
  /** This device's access to the service, on the active route. */
  service: RelayConfig;
  override: UpstreamOverride | null;
  inEffect: RelayConfig;
}

export async function planProvisioning(source: RelaySource): Promise<ProvisioningPlan> {
  const service = resolveRelayConfigRoute(await serviceApi.relayConfig());
  if (!isExclusiveRelay(source)) return { service, override: null, inEffect: service };

  const { id, label } = readActiveRelay();
  const relayId = id ?? "";
  const inEffect = customProviderConfig(await customRelayApi.readSecret(relayId), service);
  return { service, override: { ...upstreamOf(inEffect), relayId, label: label ?? "" }, inEffect };
}
