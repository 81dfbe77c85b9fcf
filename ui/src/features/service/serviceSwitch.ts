// The service is on when the gateway runs and Codex points at it.

import { createStore } from "zustand";
import type { RestartOccasion } from "@/features/codex/CodexRestartDialog";
import {
  CodexAppApi,
  CodexConfigApi,
  CONFIG_SNAPSHOT_KEY,
  type RelayStatus,
} from "@/features/codex/commands";
import { markRestartNeeded } from "@/features/codex/restartNotice";
import { GATEWAY_STATUS_KEY, GatewayApi } from "@/features/gateway/commands";
import {
  gatewayIsCurrent,
  provisionGateway,
  updateGatewayUpstream,
} from "@/features/gateway/provision";
import { BUILT_IN } from "@/features/relays/relay";
import { isExclusiveRelay, readRelaySource, setRelaySource } from "@/features/relays/settings";
import { standby } from "@/features/tessary/standby";
import { delay } from "@/frame/delay";
import { currentView, navigate } from "@/frame/navigation";
import {
  always,
  type Condition,
  isCancellation,
  type OperationToken,
  type ServiceOperationGuard,
} from "@/frame/operations";
import { queryClient } from "@/frame/queryClient";
import { resolveRelayConfigRoute, routeState } from "@/frame/routes";
import {
  isRelayOffline,
  type RelayConfig,
  reportClientError,
  reportFailure,
  serviceApi,
} from "@/frame/service";
import { PERSONAL_WORKSPACE, selectedWorkspaceId } from "@/frame/session";
import { toast } from "@/frame/toast";
import { isServiceEnabled, setServiceEnabled } from "./enabledFlag";
import { planProvisioning } from "./plan";
import { decideProxyNotice, isProxyNoticePending } from "./proxyNotice";
import { translate } from "./texts";

/** A failure that showed at once would make a retry look like no attempt. */
const ERROR_DELAY_MS = 600;

/** `RelayStatus.configOwner` for this application. */
export const OWN_CONFIG = "desktop";

export type ServicePhase = "stopped" | "starting" | "active" | "stopping" | "error";

export interface ServiceState {
  phase: ServicePhase;
  /** Why the phase is "error"; with "stopped", why Codex's configuration is not restored. */
  error: string | null;
  /** The switch as it is shown. It is off while another owner has Codex, whatever is stored. */
  switchOn: boolean;
  /** The configuration in effect, and what applying it came to. */
  config: RelayConfig | null;
  applied: RelayStatus | null;
  /** Who else has pointed Codex at the service. */
  externalOwner: string | null;
  /** What has been changed in Codex's files since we wrote them. */
  linkDrift: string[];
}

export const isAdjusting = ({ phase }: ServiceState) =>
  phase === "starting" || phase === "stopping";

/** The dialogs that the service asks for. */
export interface ServicePrompts {
  openRestart(occasion?: RestartOccasion): void;
  closeRestart(): void;
  openMigration(): void;
  openStopConfirmation(): void;
}

function initialState(): ServiceState {
  const switchOn = isServiceEnabled();
  return {
    phase: switchOn ? "starting" : "stopped",
    error: null,
    switchOn,
    config: null,
    applied: null,
    externalOwner: null,
    linkDrift: [],
  };
}

function invalidate(...keys: string[][]): void {
  for (const queryKey of [["dev-tools-status"], GATEWAY_STATUS_KEY, ...keys]) {
    void queryClient.invalidateQueries({ queryKey });
  }
}

/**
 * After a start or a stop: the phone is told what this computer can do now, and the screens that
 * show Codex's files read them again, since the start or the stop has rewritten them.
 */
function settled(): void {
  invalidate(CONFIG_SNAPSHOT_KEY);
  void standby.refreshCapabilities();
}

/** The connection view describes a running service. */
function leaveConnectionView(): void {
  if (currentView() === "connection") navigate("overview");
}

/** A gateway that is not running has no override, and says so by failing. */
const dropOverride = (token: OperationToken) =>
  token.write(() => GatewayApi.setCodexOverride(null).catch(() => {}));

function noteConfigChanges({ configChanges }: RelayStatus): void {
  for (const { code, detail, reason } of configChanges) {
    if (code === "removed_external_model_catalog") markRestartNeeded();
    reportClientError({
      kind: "runtime",
      code: "codex_config_adjusted",
      message: `${code}: ${detail}`,
      detail: reason,
      path: "provision",
    });
  }
}

/**
 * Starts and stops the service. Each start or stop overtakes whatever ran before it, as does the
 * end of the session; an operation that is overtaken ends in silence and resolves to false.
 */
export class ServiceSwitch {
  readonly store = createStore(initialState);
  #resumed = false;
  #lastTransition: "starting" | "stopping" = "starting";

  constructor(
    readonly guard: ServiceOperationGuard,
    private readonly prompts: ServicePrompts,
  ) {}

  get state(): ServiceState {
    return this.store.getState();
  }

  beginSession(): void {
    this.guard.open();
    this.#resumed = false;
    this.store.setState(initialState());
  }

  /** Once in a session: starts, if the user wants that and nobody else has configured Codex. */
  async resume(): Promise<void> {
    if (this.#resumed) return;
    this.#resumed = true;
    const token = this.guard.capture();
    const owner = (await CodexConfigApi.readRelayStatus().catch(() => null))?.configOwner;
    if (!token.isCurrent()) return;
    if (owner && owner !== OWN_CONFIG) {
      this.store.setState({ phase: "stopped", switchOn: false, externalOwner: owner });
    } else if (this.state.switchOn) {
      await this.start();
    }
  }

  /** Starts the service, or provisions a running one anew. */
  start(source = readRelaySource(), condition = always): Promise<boolean> {
    return this.#transition("starting", "provision", condition, async (token) => {
      await decideProxyNotice();
      token.check();
      const { service, override, inEffect } = await planProvisioning(source);
      const { status, portChanged } = await provisionGateway(token, service, override);
      noteConfigChanges(status);
      if (portChanged) this.#announceNewPort();

      token.check();
      setRelaySource(override ? "custom" : BUILT_IN);
      void this.#refreshHubTools(token, service);
      if (isProxyNoticePending()) {
        this.prompts.closeRestart();
        this.prompts.openMigration();
      }
      return { phase: "active", config: inEffect, applied: status, linkDrift: [] };
    });
  }

  /** Resolves to false also when the gateway has stopped but Codex's files are not restored. */
  async stop(condition = always): Promise<boolean> {
    const stopped = await this.#transition("stopping", "stopService", condition, async (token) => {
      // The phone's turns run through the gateway: they stop first.
      await standby.stop();
      await token.write(GatewayApi.stop);
      const error = await token.write(() => this.#restoreCodex());
      await dropOverride(token);
      if (error) toast.failed(error);
      return { phase: "stopped", error, linkDrift: [] };
    });
    return stopped && !this.state.error;
  }

  /** Repeats the start or stop that has failed. */
  retry(): Promise<boolean> {
    if (this.#lastTransition === "stopping") return this.toggle(false);
    return this.state.switchOn ? this.start() : this.toggle(true);
  }

  /** What the switch does when it is pressed: switching off is confirmed first. */
  async press(on: boolean): Promise<void> {
    if (on) await this.toggle(true);
    else this.prompts.openStopConfirmation();
  }

  /** Moves the switch, which stays there whatever follows, and tells the user the outcome. */
  async toggle(enable: boolean, condition = always): Promise<boolean> {
    if (!condition()) return false;
    this.#moveSwitch(enable);
    if (!(await (enable ? this.start(undefined, condition) : this.stop(condition)))) return false;
    if (enable && isProxyNoticePending()) return true;

    const token = this.guard.capture();
    const appRuns = await CodexAppApi.isRunning();
    if (!token.isCurrent()) return true;
    if (appRuns) {
      this.prompts.openRestart({ toOfficial: !enable });
    } else {
      this.prompts.closeRestart();
      toast.done(translate(enable ? "service.toast.enabled" : "service.toast.disabled"));
    }
    return true;
  }

  /** For a feature that needs the service. If the start fails, the switch goes back. */
  async enable(condition = always): Promise<boolean> {
    if (!condition()) return false;
    const before = { switchOn: this.state.switchOn, flag: isServiceEnabled() };
    this.#moveSwitch(true);
    if (await this.start(undefined, condition)) return true;
    // An operation that has overtaken this one has the say.
    if (this.state.phase === "error") {
      setServiceEnabled(before.flag);
      this.store.setState({ switchOn: before.switchOn });
    }
    return false;
  }

  /** Brings a changed setting into effect. `token` is the one that it was saved under. */
  async reapply(token?: OperationToken, condition = always) {
    if (token?.isCurrent() === false || !condition()) return "failed";
    if (this.state.phase !== "active") return "stopped";
    if (!(await this.start(undefined, condition))) return "failed";
    markRestartNeeded();
    return "applied";
  }

  /** Has the service issue a new key for this device, and gives it to the running gateway. */
  async refreshRelayKey(): Promise<RelayConfig> {
    const token = this.guard.capture();
    try {
      token.check();
      const config = resolveRelayConfigRoute(await serviceApi.refreshKey());
      await updateGatewayUpstream(token, config);
      this.store.setState({ phase: "active", ...(!isExclusiveRelay() && { config }) });
      void this.#refreshHubTools(token, config);
      return config;
    } finally {
      invalidate(["relay-config-dev"]);
    }
  }

  /**
   * After a switch of workspace: the personal space takes the team tools away; a team gets them
   * while the service runs, with the service's key (fetched afresh when a custom relay is in use).
   */
  async followWorkspace(): Promise<void> {
    const token = this.guard.capture();
    if (selectedWorkspaceId() === PERSONAL_WORKSPACE) return this.#refreshHubTools(token, null);
    if (this.state.phase !== "active") return;
    try {
      const { config } = this.state;
      const key = config && !isExclusiveRelay() ? config : await serviceApi.relayConfig();
      await this.#refreshHubTools(token, key);
    } catch (error) {
      reportFailure(error, { path: "hubTools.sync" });
    }
  }

  /** The gateway follows a change of route by itself; this keeps our record of it true. */
  followRoute(): void {
    const { config } = this.state;
    if (!config || isExclusiveRelay()) return;
    const moved = resolveRelayConfigRoute(config);
    if (moved.baseUrl === config.baseUrl) return;
    this.store.setState({ config: { ...moved, routesVersion: routeState.catalog.version } });
  }

  /** Provisions an active service's gateway again if it is not the one that we provisioned. */
  async recover(): Promise<void> {
    const token = this.guard.capture();
    const { phase, config } = this.state;
    if (phase !== "active" || !config || gatewayIsCurrent(await GatewayApi.status())) return;
    token.check();
    const plan = isExclusiveRelay() ? await planProvisioning("custom") : null;
    const { portChanged } = await provisionGateway(token, plan?.service ?? config, plan?.override);
    if (portChanged) this.#announceNewPort();
  }

  /**
   * Gives way to whoever has changed Codex's configuration: stops an active service's gateway, and
   * leaves the files as they are. The stored wish to run outlives another owner, but not an edit.
   */
  async giveWay(found: Partial<Pick<ServiceState, "externalOwner" | "linkDrift">>): Promise<void> {
    if (this.state.phase === "active") {
      const token = this.guard.transition();
      try {
        await standby.stop();
        await dropOverride(token);
        await token.write(GatewayApi.stop);
      } finally {
        token.finish();
      }
      settled();
    }
    if (!found.externalOwner) setServiceEnabled(false);
    this.store.setState({ ...found, phase: "stopped", error: null, switchOn: false });
    leaveConnectionView();
  }

  #moveSwitch(on: boolean): void {
    setServiceEnabled(on);
    markRestartNeeded();
    this.store.setState({ switchOn: on, ...(on && { externalOwner: null }) });
    if (!on) leaveConnectionView();
  }

  #announceNewPort(): void {
    markRestartNeeded();
    // The migration dialog offers a restart of its own.
    if (!isProxyNoticePending()) this.prompts.openRestart();
  }

  /** Gives the coding tool the team tools of the selected workspace, or takes them away. */
  async #refreshHubTools(token: OperationToken, config: RelayConfig | null): Promise<void> {
    try {
      if (selectedWorkspaceId() === PERSONAL_WORKSPACE) {
        await token.write(CodexConfigApi.clearHubTools);
      } else if (config) {
        await token.write(() => CodexConfigApi.syncHubTools(config.apiKey));
      }
    } catch (error) {
      if (!isCancellation(error)) reportFailure(error, { path: "hubTools.sync" });
    }
  }

  /** Takes our entries out of Codex's files, and resolves to the text of a failure to do so. */
  async #restoreCodex(): Promise<string | null> {
    const { config, applied } = this.state;
    try {
      await CodexConfigApi.clearRelayConfig(
        config?.providerId ?? applied?.activeProvider ?? undefined,
      );
      return null;
    } catch (error) {
      return reportFailure(error, { path: "stopService.clearRelayConfig" });
    }
  }

  /** Runs `work` as the newest operation, and publishes the state that it resolves to. */
  async #transition(
    phase: "starting" | "stopping",
    path: string,
    condition: Condition,
    work: (token: OperationToken) => Promise<Partial<ServiceState>>,
  ): Promise<boolean> {
    if (!condition()) return false;
    const token = this.guard.transition(condition);
    if (!token.isCurrent()) return false;
    this.#lastTransition = phase;
    this.store.setState({ phase, error: null });
    const errorDelay = delay(ERROR_DELAY_MS);

    try {
      const outcome = await work(token);
      token.check();
      // Before the state is published, so that its listeners can begin operations of their own.
      token.finish();
      this.store.setState(outcome);
      settled();
      return true;
    } catch (failure) {
      await errorDelay;
      token.finish();
      if (this.guard.isCurrentRevision(token.revision)) {
        const abandoned = !token.isCurrent() || isCancellation(failure);
        const error = abandoned ? translate("service.requestEnded") : describe(failure, path);
        this.store.setState({ phase: "error", error });
      }
      return false;
    }
  }
}

function describe(failure: unknown, path: string): string {
  return isRelayOffline(failure)
    ? translate("provision.relayOffline")
    : reportFailure(failure, { path });
}
