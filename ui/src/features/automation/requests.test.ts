import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { provisionGateway } from "@/features/gateway/provision";
import { isServiceEnabled, setServiceEnabled } from "@/features/service/enabledFlag";
import { service } from "@/features/service/service";
import { StopServiceDialog } from "@/features/service/StopServiceDialog";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { closeAllDialogs, isDialogOpen } from "@/frame/dialogs";
import { operationGuard } from "@/frame/operations";
import { serviceApi } from "@/frame/service";
import { serveDesktopCliRequests } from "./requests";

// The start of the service, down to what it asks of the gateway and the service.
vi.mock("@/features/gateway/provision", async (original) => ({
  ...(await original<object>()),
  provisionGateway: vi.fn(async () => ({ status: { configChanges: [] }, portChanged: false })),
}));
vi.mock("@/features/service/plan", () => ({
  planProvisioning: vi.fn(async () => ({ service: { apiKey: "k" }, override: null, inEffect: {} })),
}));

let stop: () => void;
let completions: { id: string; error: string | null; result: unknown }[];
let release: () => void;

const completed = async (count: number) => {
  for (let i = 0; i < 100 && completions.length < count; i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  return completions;
};

beforeEach(() => {
  operationGuard.open();
  service.store.setState({ phase: "active", switchOn: true });
  completions = [];
  fakeBridge.handle("desktop_cli_claim", () => true);
  fakeBridge.handle("desktop_cli_controller_ready", () => null);
  fakeBridge.handle("desktop_cli_request_active", () => true);
  fakeBridge.handle("plugin:window|show", () => null);
  fakeBridge.handle("plugin:window|set_focus", () => null);
  fakeBridge.handle<{ id: string; error: string | null; result: unknown }>(
    "desktop_cli_complete",
    (completion) => void completions.push(completion),
  );
  stop = serveDesktopCliRequests();
});

afterEach(() => {
  stop();
  closeAllDialogs();
  vi.restoreAllMocks();
});

test("answers the refusals of a request without acting on it", async () => {
  const cases: [string, unknown, string][] = [
    ["desktop.nothing", {}, "不支持该 Desktop 操作。"],
    ["desktop.open", { page: "chattransfer" }, "该页面不可用。"],
    [
      "desktop.settings.set",
      { key: "networkProxy", value: "System" },
      "网络代理设置必须为 direct 或 system。",
    ],
    ["desktop.settings.set", { key: "codexDefaults", value: null }, "请提供有效的设置对象。"],
    ["desktop.settings.set", { key: "theme", value: {} }, "不支持该设置项。"],
    ["desktop.providers.use", { id: 7 }, "请选择有效的供应商。"],
  ];
  for (const [index, [method, params, error]] of cases.entries()) {
    fakeBridge.emit("desktop-cli-request", { id: `r${index}`, method, params });
    expect((await completed(index + 1))[index]).toMatchObject({ id: `r${index}`, error });
  }
  expect(fakeBridge.callsOf("set_network_proxy_mode")).toEqual([]);
});

test("refuses a second request while the first runs, and starts an active service not again", async () => {
  fakeBridge.handle(
    "network_proxy_preference",
    () => new Promise((resolve) => (release = () => resolve({ mode: "direct" }))),
  );
  fakeBridge.handle("read_context_window_setting", () => ({ mode: "default" }));
  fakeBridge.handle("read_codex_config_snapshot", () => ({ digest: { model: "m" } }));
  fakeBridge.emit("desktop-cli-request", { id: "first", method: "desktop.settings.get" });
  fakeBridge.emit("desktop-cli-request", { id: "second", method: "desktop.service.start" });
  expect((await completed(1))[0]).toMatchObject({
    id: "second",
    error: "Desktop 正在处理另一项 CLI 操作，请稍后重试。",
  });
  release();
  expect((await completed(2))[1]).toMatchObject({ id: "first", error: null });

  fakeBridge.emit("desktop-cli-request", { id: "third", method: "desktop.service.start" });
  expect((await completed(3))[2]).toEqual({
    id: "third",
    method: "desktop.service.start",
    result: { active: true },
    error: null,
  });
});

test("a stop waits for the shared dialog, and the request's end closes it", async () => {
  fakeBridge.emit("desktop-cli-request", { id: "s1", method: "desktop.service.stop" });
  for (let i = 0; i < 100 && !isDialogOpen(StopServiceDialog); i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  expect(isDialogOpen(StopServiceDialog)).toBe(true);

  fakeBridge.emit("desktop-cli-request", { id: "s2", method: "desktop.service.stop" });
  expect((await completed(1))[0]).toMatchObject({
    id: "s2",
    error: "Desktop 正在处理另一项 CLI 操作，请稍后重试。",
  });

  fakeBridge.emit("desktop-cli-log", {
    id: "s1",
    atMs: 1,
    method: "desktop.service.stop",
    status: "unknown",
  });
  expect((await completed(2))[1]).toMatchObject({
    id: "s1",
    error: "本次请求已结束，请检查 Desktop 状态后再发起操作。",
  });
  expect(isDialogOpen(StopServiceDialog)).toBe(false);
  expect(service.state.phase).toBe("active");
});

test("a start that fails leaves the service switched off, as it was", async () => {
  service.store.setState({ phase: "stopped", switchOn: false });
  setServiceEnabled(false);
  vi.mocked(provisionGateway).mockRejectedValueOnce("配置失败");
  fakeBridge.emit("desktop-cli-request", { id: "f1", method: "desktop.service.start" });
  // A failed start shows its error a moment later, so that a quick retry does not flicker.
  for (let i = 0; i < 100 && completions.length < 1; i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  expect(completions[0]).toMatchObject({
    id: "f1",
    error: "服务未能开启，请查看 Desktop 中的提示。",
  });
  expect(service.state.switchOn).toBe(false);
  expect(isServiceEnabled()).toBe(false);
});

test("a page that goes away, as on a reload, gives up its requests at once", async () => {
  fakeBridge.emit("desktop-cli-request", { id: "g1", method: "desktop.service.stop" });
  for (let i = 0; i < 100 && !isDialogOpen(StopServiceDialog); i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  window.dispatchEvent(new Event("pagehide"));
  expect(fakeBridge.callsOf("desktop_cli_controller_ready")).toEqual([
    { ready: true },
    { ready: false },
  ]);
  expect((await completed(1))[0]).toMatchObject({
    id: "g1",
    error: "本次请求已结束，请检查 Desktop 状态后再发起操作。",
  });
  // The unmount that may follow tells the back end nothing new.
  stop();
  expect(fakeBridge.callsOf("desktop_cli_controller_ready")).toHaveLength(2);
});

test("a request stops when the service moves on under it", async () => {
  let asked = false;
  fakeBridge.handle(
    "plugin:window|show",
    () =>
      new Promise((resolve) => {
        asked = true;
        release = () => resolve(null);
      }),
  );
  fakeBridge.emit("desktop-cli-request", { id: "u1", method: "desktop.service.stop" });
  for (let i = 0; i < 100 && !asked; i += 1) await new Promise((r) => setTimeout(r, 5));
  operationGuard.transition().finish();
  release();
  expect((await completed(1))[0]).toMatchObject({
    id: "u1",
    error: "Desktop 状态已变化，本次操作未继续，请刷新状态后重试。",
  });
  expect(isDialogOpen(StopServiceDialog)).toBe(false);
});

test("a context window set while the service runs is applied, and the service stays free", async () => {
  vi.spyOn(serviceApi, "relayModels").mockResolvedValue({ models: [{ id: "m" }] } as never);
  fakeBridge.handle("save_context_window_setting", () => null);
  fakeBridge.handle("read_context_window_setting", () => ({ mode: "global" }));
  fakeBridge.emit("desktop-cli-request", {
    id: "w1",
    method: "desktop.settings.set",
    params: { key: "contextWindow", value: { mode: "global", global: 200000 } },
  });
  expect((await completed(1))[0]).toMatchObject({
    id: "w1",
    result: { saved: true, applied: "applied" },
    error: null,
  });
  expect(fakeBridge.callsOf("save_context_window_setting")).toEqual([
    { config: { mode: "global", global: 200000 }, menuModels: ["m"], cliRequestId: "w1" },
  ]);
  // The restart that applied it has ended: what comes next finds the service settled.
  expect(service.state.phase).toBe("active");
  expect(operationGuard.capture().isCurrent()).toBe(true);
});
