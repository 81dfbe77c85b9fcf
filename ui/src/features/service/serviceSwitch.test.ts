import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { standby } from "@/features/tessary/standby";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { operationGuard } from "@/frame/operations";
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
