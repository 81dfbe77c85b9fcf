// Starts the gateway and points Codex at it.

import { CodexConfigApi, type RelayStatus } from "@/features/codex/commands";
import { syncCodexCatalog } from "@/features/relays/catalogSync";
import type { OperationToken } from "@/frame/operations";
import type { RelayConfig } from "@/frame/service";
import { storedText } from "@/frame/storage";
import {
  type CodexProxyStatus,
  GatewayApi,
  type GatewayUpstream,
  type UpstreamOverride,
} from "./commands";
import { translate } from "./texts";

const MAX_PORT = 65_535;

/** The port of the last start. Keeping it spares a running Codex a restart. */
const lastPort = storedText("pelmora.codexProxy.port");

/** The gateway that was last provisioned to the end. */
let provisionedGeneration: string | null | undefined;

function readPreferredPort(): number | undefined {
  const port = Number(lastPort.read());
  return Number.isInteger(port) && port >= 1 && port <= MAX_PORT ? port : undefined;
}

export function upstreamOf({ baseUrl, apiKey }: RelayConfig): GatewayUpstream {
  return { baseUrl, apiKey, modelOverride: null };
}

async function startGateway(upstream: GatewayUpstream) {
  const preferredPort = readPreferredPort();
  const started = await GatewayApi.start({ preferredPort, upstream });
  const { running, port, localToken, generation } = started;
  if (!running || !port || !localToken) throw translate("proxy.startFailed");
  lastPort.write(String(port));
  return {
    generation,
    baseUrl: `http://127.0.0.1:${port}/v1`,
    apiKey: localToken,
    portChanged: preferredPort !== undefined && preferredPort !== port,
  };
}

/**
 * Makes the service the gateway's upstream, and `override` the one that gets Codex's requests
 * instead. Codex is given the gateway's address and local token, never an upstream's key.
 */
export async function provisionGateway(
  token: OperationToken,
  service: RelayConfig,
  override: UpstreamOverride | null = null,
): Promise<{ status: RelayStatus; portChanged: boolean }> {
  token.check();
  provisionedGeneration = undefined;
  const gateway = await token.write(() => startGateway(upstreamOf(service)));
  const { baseUrl, apiKey } = gateway;
  const status = await token.write(() =>
    CodexConfigApi.applyRelayConfig({ ...service, baseUrl, apiKey, via: "proxy" }),
  );
  await token.write(() => GatewayApi.setCodexOverride(override));
  await syncCodexCatalog(token);
  token.check();
  provisionedGeneration = gateway.generation;
  return { status, portChanged: gateway.portChanged };
}

export const updateGatewayUpstream = (token: OperationToken, service: RelayConfig) =>
  token.write(() => GatewayApi.updateUpstream(upstreamOf(service)));

/** False for a gateway that has ended, has restarted by itself or has lost its upstream. */
export const gatewayIsCurrent = (status: CodexProxyStatus) =>
  status.running && status.upstreamConfigured && status.generation === provisionedGeneration;
