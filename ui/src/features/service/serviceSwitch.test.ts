import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { standby } from "@/features/tessary/standby";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { CONFIG_SNAPSHOT_KEY } from "@/features/codex/commands";
import { operationGuard } from "@/frame/operations";
import { queryClient } from "@/frame/queryClient";
import { fakeService } from "@/frame/service/testing/fakeService";
import { checkOwnership } from "./ownership";
import { service } from "./service";

const commands = () => fakeBridge.calls.map(({ command }) => command);

beforeEach(() => {
  operationGuard.open();
  service.store.setState({ ...service.state, phase: "active", switchOn: true });
  vi.spyOn(standby.link, "stop").mockResolvedValue();
  for (const command of [
    "stop_codex_proxy_cmd",
    "clear_relay_config",
    "set_codex_proxy_upstream_override",
    "tessary_host_stop",
    "tessary_stop_all_runners",
    "set_prevent_sleep",
  ]) {
    fakeBridge.handle(command, () => null);
  }
  fakeBridge.handle("codex_proxy_status", () => ({ running: true, upstreamConfigured: true }));
  // A command-line configuration has taken Codex over.
  fakeBridge.handle("read_relay_status", () => ({
    configOwner: "cli",
    configReadable: true,
    linkDrift: [],
  }));
});

afterEach(() => vi.restoreAllMocks());

test.each([
  ["is switched off", () => service.stop()],
  ["gives way to another owner", () => checkOwnership(service)],
])("a service that %s ends the phone's standby before its gateway", async (_, stop) => {
  const refresh = vi.spyOn(standby, "refreshCapabilities");
  await stop();

  expect(service.state.phase).toBe("stopped");
  const order = commands();
  expect(order).toContain("tessary_host_stop");
  expect(order.indexOf("tessary_host_stop")).toBeLessThan(order.indexOf("stop_codex_proxy_cmd"));
  expect(refresh).toHaveBeenCalled();
});

test.each([
  ["is switched off", () => service.stop()],
  ["gives way to another owner", () => checkOwnership(service)],
])("a service that %s has Codex's files read again where they are shown", async (_, stop) => {
  // As the configuration view read them while the service ran.
  queryClient.setQueryData(CONFIG_SNAPSHOT_KEY, { baseUrl: "http://127.0.0.1:43127/v1" });
  await stop();

  expect(service.state.phase).toBe("stopped");
  expect(queryClient.getQueryState(CONFIG_SNAPSHOT_KEY)?.isInvalidated).toBe(true);
});

test.each([
  ["without its key", { apiKey: undefined }],
  ["with an empty address", { baseUrl: "" }],
  ["without a model", { model: undefined }],
])("a relay configuration %s fails the start before any command", async (_, change) => {
  fakeService.answer("GET /api/relay/config", () => ({
    baseUrl: "https://relay.example",
    apiKey: "sk-device",
    model: "gpt-6-astra",
    providerId: "pelmora",
    providerName: "Pelmora",
    ...change,
  }));
  fakeBridge.handle("start_codex_proxy", () => ({ running: true, port: 43127, localToken: "t" }));
  service.store.setState({ ...service.state, phase: "stopped", switchOn: true });

  expect(await service.start("morapel")).toBe(false);
  expect(service.state.phase).toBe("error");
  expect(service.state.error).toBe("出了点问题,请稍后再试");
  expect(commands()).not.toContain("start_codex_proxy");
  expect(commands()).not.toContain("apply_relay_config");
});
