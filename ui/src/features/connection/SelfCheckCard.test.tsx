import { screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { routeMeasurement } from "@/frame/routes";
import { RouteError } from "@/frame/routes/address";
import { fakeService } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { service } from "@/features/service/service";
import { SelfCheckCard } from "./SelfCheckCard";

const ORIGIN = "https://r1.example";
const viewBefore = routeMeasurement.view.getState();

afterEach(() => {
  routeMeasurement.view.setState(viewBefore, true);
  vi.restoreAllMocks();
});

/** A gateway whose link to the route fails in TLS, on a machine whose system proxy is a PAC. */
function linkDown() {
  service.store.setState({ config: { baseUrl: `${ORIGIN}/v1`, apiKey: "sk-1" } });
  fakeService.answer("GET /api/health", () => ({ ok: true }));
  fakeService.answer("GET /api/account/overview", () => ({
    account: { balance: { amountFen: 100 } },
    subscription: null,
  }));
  const diagnosis = {
    proxyRunning: true,
    localUnreachable: false,
    status: null,
    failure: "net_tls",
    gate: null,
    errorType: null,
    detail: null,
    requestId: null,
    rawError: "TLS handshake failed",
  };
  fakeBridge.handle<{ model: unknown }>("probe_relay_via_proxy", ({ model }) => {
    // As the back end: the model is a text, also where the configuration names none.
    if (typeof model !== "string") throw "invalid args `model`: expected a string";
    return diagnosis;
  });
  fakeBridge.handle("read_relay_status", () => {
    throw "unreadable";
  });
  fakeBridge.handle("codex_proxy_status", () => ({ running: true, port: 4610 }));
  fakeBridge.handle("system_proxy_info", () => ({
    probed: true,
    pac: true,
    fixed: false,
    ours: false,
    pacUrl: null,
  }));
  fakeBridge.handle("network_proxy_preference", () => ({ mode: "system" }));
  fakeBridge.handle("codex_doctor_summary", () => ({ available: false, details: [] }));
  const route = (id: string, name: string, primary = false) => ({
    id,
    name,
    primary,
    baseUrl: `https://${id}.example/v1`,
  });
  routeMeasurement.view.setState({
    routes: [route("r1", "线路一", true), route("r2", "线路二")],
    measurements: {
      r2: { origin: "", source: "health", kind: "success", latencyMs: 40, atMs: 0 },
    },
    chosenId: "r1",
    manualId: null,
    isFetching: false,
  });
}

it("explains a link that fails in TLS, offers the route that answers, and tells of the PAC", async () => {
  linkDown();
  const pick = vi.spyOn(routeMeasurement, "pickManualRoute").mockResolvedValue();
  const { user } = renderInFrame(<SelfCheckCard />);
  expect(screen.getByText(/尚未运行连接自检/)).toBeTruthy();
  expect(fakeBridge.callsOf("probe_relay_via_proxy")).toEqual([]);

  await user.click(screen.getByRole("button", { name: "重新检测" }));
  await user.click(await screen.findByRole("button", { name: "切换到线路二" }));
  expect(pick).toHaveBeenCalledWith("r2");
  expect(screen.getByText(/\(net_tls\)$/)).toBeTruthy();
  expect(screen.getByText("本机启用了自动代理配置(PAC)")).toBeTruthy();
  expect(screen.getByText("本应用连接：跟随系统代理")).toBeTruthy();
  expect(screen.getByText("系统代理:已启用自动配置脚本(PAC)")).toBeTruthy();
});

it("shows why a switch of route failed", async () => {
  linkDown();
  vi.spyOn(routeMeasurement, "pickManualRoute").mockRejectedValue(new RouteError("线路不可用"));
  const { user } = renderInFrame(<SelfCheckCard />);
  await user.click(screen.getByRole("button", { name: "重新检测" }));
  await user.click(await screen.findByRole("button", { name: "切换到线路二" }));
  expect((await screen.findByRole("alert")).textContent).toContain("线路不可用");
});

it("a change of route during a check voids it, without leaving the card spinning", async () => {
  linkDown();
  let answer!: (diagnosis: object) => void;
  fakeBridge.handle("probe_relay_via_proxy", () => new Promise((resolve) => (answer = resolve)));
  const { user } = renderInFrame(<SelfCheckCard />);
  await user.click(screen.getByRole("button", { name: "重新检测" }));
  expect(await screen.findByText("检测中…")).toBeTruthy();
  await expect.poll(() => answer).toBeDefined();

  window.dispatchEvent(new CustomEvent("pelmora:api-endpoint-changed", { detail: {} }));
  answer({ proxyRunning: true, localUnreachable: false, status: 200, requestId: "req_1" });
  expect(await screen.findByText(/尚未运行连接自检/)).toBeTruthy();
  expect(screen.queryByText("检测中…")).toBeNull();
  expect(screen.getByRole<HTMLButtonElement>("button", { name: "重新检测" }).disabled).toBe(false);
});

it("a clock put back during a check does not hold its results back", async () => {
  linkDown();
  let answer!: (diagnosis: object) => void;
  fakeBridge.handle("probe_relay_via_proxy", () => new Promise((resolve) => (answer = resolve)));
  vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ["Date"] });
  try {
    const { user } = renderInFrame(<SelfCheckCard />);
    await user.click(screen.getByRole("button", { name: "重新检测" }));
    await expect.poll(() => answer).toBeDefined();
    vi.setSystemTime(Date.now() - 3_600_000);
    answer({ proxyRunning: true, localUnreachable: false, failure: "net_tls", rawError: "TLS" });
    expect(await screen.findByRole("button", { name: "切换到线路二" })).toBeTruthy();
    expect(screen.queryByText("检测中…")).toBeNull();
  } finally {
    vi.useRealTimers();
  }
});
