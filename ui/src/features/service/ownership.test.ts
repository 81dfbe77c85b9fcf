import { expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { operationGuard } from "@/frame/operations";
import { useToast } from "@/frame/toast";
import { checkOwnership } from "./ownership";
import { service } from "./service";

test("a stop that the user did not ask for is told as a warning, not as done", async () => {
  operationGuard.open();
  service.store.setState({ ...service.state, phase: "active", switchOn: true });
  // Somebody has taken our entries out of Codex's files.
  fakeBridge.handle("read_relay_status", () => ({ configOwner: null, configReadable: true }));
  fakeBridge.handle("codex_proxy_status", () => ({ running: true, upstreamConfigured: true }));
  fakeBridge.handle("set_codex_proxy_upstream_override", () => null);
  fakeBridge.handle("stop_codex_proxy_cmd", () => null);

  await checkOwnership(service);

  expect(service.state.phase).toBe("stopped");
  expect(useToast.getState()).toEqual({
    kind: "warning",
    text: "本机已不存在 Pelmora 的配置，服务已停止",
  });
});
