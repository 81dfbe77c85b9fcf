import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect } from "vitest";
import { StandInService } from "../../tools/service/service";
import { DEFAULT_MODEL } from "../../tools/service/state";
import { Headless } from "./headless";
import { Home } from "./home";

export interface GatewayStatus {
  port: number;
  localToken: string;
  requestsActive: number;
  maxConcurrency: number | null;
}

export interface GatewayOptions {
  /** The settings that the back end finds stored as it starts. */
  settings?: Record<string, unknown>;
  /** What the back end's environment holds over the home's. */
  env?: Record<string, string>;
}

const dataFolder = (home: Home) => join(home.path, ".local/share/com.quillmarsh.desktop.dev");

/** The real back end's gateway in a home of its own, in front of the stand-in service. */
export class GatewaySetup {
  private constructor(
    readonly home: Home,
    readonly service: StandInService,
    readonly backend: Headless,
    readonly gateway: GatewayStatus,
  ) {}

  static async start({ settings, env }: GatewayOptions = {}): Promise<GatewaySetup> {
    const home = Home.temporary();
    if (settings) {
      mkdirSync(dataFolder(home), { recursive: true });
      writeFileSync(join(dataFolder(home), "settings.json"), JSON.stringify(settings));
    }
    const service = await StandInService.start();
    const backend = new Headless({ ...home.env, ...env });
    const upstream = { baseUrl: `${service.origin}/v1`, apiKey: service.signIn().relayKey };
    const options = { preferredPort: 0, upstream };
    const gateway = await backend.invoke<GatewayStatus>("start_codex_proxy", { options });
    return new GatewaySetup(home, service, backend, gateway);
  }

  /** Our folder of state files, with the logs below it. */
  get dataFolder(): string {
    return dataFolder(this.home);
  }

  /** Points Codex at the gateway, and waits until the gateway knows what the service takes. */
  async pointCodexAtGateway(): Promise<void> {
    const provider = { providerId: "pelmora", providerName: "Pelmora", via: "proxy" };
    const baseUrl = `http://127.0.0.1:${this.gateway.port}/v1`;
    const config = { ...provider, baseUrl, apiKey: this.gateway.localToken, model: DEFAULT_MODEL };
    await this.backend.invoke("apply_relay_config", { config });
    await expect
      .poll(
        async () => (await this.backend.invoke<GatewayStatus>("codex_proxy_status")).maxConcurrency,
      )
      .not.toBeNull();
  }

  async stop(): Promise<void> {
    expect(await this.backend.stop(), this.backend.log).toBe(0);
    await this.service.stop();
    this.home.remove();
  }
}
