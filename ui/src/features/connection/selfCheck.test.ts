import { expect, it } from "vitest";
import type { RelayStatus } from "@/features/codex/commands";
import type { RouteView } from "@/frame/routes";
import type { ProbeOutcome } from "./probe";
import {
  selfCheckDiagnostics,
  selfCheckRows,
  type SelfCheckResults,
  switchTarget,
} from "./selfCheck";

const STATUS: RelayStatus = {
  activeProvider: "pelmora",
  baseUrl: "http://127.0.0.1:4610/v1",
  hasApiKey: true,
  configPath: "/h/.codex/config.toml",
  authPath: "/h/.codex/auth.json",
  appliedVia: "proxy",
  configChanges: [],
  configOwner: "desktop",
  thirdPartySwitcher: false,
  configReadable: true,
  linkDrift: [],
};

const results = (
  outcome: ProbeOutcome,
  change: Partial<SelfCheckResults> = {},
): SelfCheckResults => ({
  reachable: true,
  outcome,
  relayStatus: STATUS,
  gatewayPort: 4610,
  systemProxy: null,
  appProxyMode: null,
  doctor: null,
  at: new Date(0),
  ...change,
});

const rowsOf = (outcome: ProbeOutcome, subscriptionActive = false, change = {}) =>
  selfCheckRows({
    results: results(outcome, change),
    running: false,
    hasApiKey: true,
    funds: { subscriptionActive, balanceFen: 100, failed: false },
  }).map((row) => [row.state, row.action ?? null]);

it.each([
  ["a healthy service", { kind: "ok" }, false, ["ok", "ok", "ok", "ok", "ok"]],
  ["a 401", { kind: "key_invalid" }, false, ["ok", "ok", "fail", "ok", "warn"]],
  ["a 402", { kind: "insufficient_balance" }, false, ["ok", "ok", "ok", "fail", "warn"]],
  ["a 429 without a plan", { kind: "quota_exhausted" }, false, ["ok", "ok", "ok", "ok", "warn"]],
  ["a gated 200 on a plan", { kind: "quota_exhausted" }, true, ["ok", "ok", "ok", "fail", "warn"]],
  ["the pool's gate", { kind: "pool_exhausted" }, false, ["ok", "ok", "ok", "ok", "fail"]],
  [
    "a refused link",
    { kind: "proxy_link_down", failure: "net_refused" },
    false,
    ["ok", "ok", "warn", "ok", "fail"],
  ],
] as const)("rates %s", (_, outcome, plan, states) => {
  const rows = rowsOf({ viaProxy: true, ...outcome }, plan);
  expect(rows.map(([state]) => state)).toEqual(states);
});

const measured = (latencyMs: number | null) => ({
  origin: "",
  source: "health" as const,
  kind: latencyMs === null ? ("failure" as const) : ("success" as const),
  latencyMs,
  atMs: 0,
});

const ROUTES: RouteView = {
  isFetching: false,
  routes: [
    { id: "main", name: "主线路", baseUrl: "https://a.example/v1", primary: true },
    { id: "hk", name: "香港", baseUrl: "https://b.example/v1", primary: false },
    { id: "sg", name: "新加坡", baseUrl: "https://c.example/v1", primary: false },
    { id: "us", name: "美国", baseUrl: "https://d.example/v1", primary: false },
  ],
  measurements: { main: measured(80), hk: measured(null), sg: measured(120) },
  chosenId: "hk",
  manualId: "hk",
  manualOverridden: false,
  isError: false,
};

it("offers to switch to the first other route that answered", () => {
  expect(switchTarget(ROUTES)).toEqual({ id: "main", name: "默认线路" });
  expect(switchTarget({ ...ROUTES, chosenId: "main" })).toEqual({ id: "sg", name: "新加坡" });
  expect(switchTarget({ ...ROUTES, measurements: { hk: measured(90) } })).toBeNull();
});

it("names a spent quota on the funds row also when the balance is what fails", () => {
  const hint = (outcome: ProbeOutcome, balanceFen: number) =>
    selfCheckRows({
      results: results(outcome),
      running: false,
      hasApiKey: true,
      funds: { subscriptionActive: false, balanceFen, failed: false },
    })[3]?.hint;
  expect(hint({ kind: "quota_exhausted", viaProxy: true }, 0)).toMatch(/^本周期套餐额度已用完/);
  expect(hint({ kind: "ok", viaProxy: true }, 0)).toBe("余额不足,充值后当前工具才能继续使用。");
});

it("offers the key refresh and the recharge where they help, and sees a stopped gateway", () => {
  expect(rowsOf({ kind: "key_invalid", viaProxy: true })[2]).toEqual(["fail", "refreshKey"]);
  expect(rowsOf({ kind: "proxy_link_down", failure: "net_tls", viaProxy: true })[4]).toEqual([
    "fail",
    "switchRoute",
  ]);
  expect(rowsOf({ kind: "insufficient_balance", viaProxy: true })[3]).toEqual(["fail", "recharge"]);
  expect(rowsOf({ kind: "ok", viaProxy: false }, false, { gatewayPort: null })[0]).toEqual([
    "fail",
    null,
  ]);
});

it("writes the rows, the outcome and the link for support", () => {
  const outcome: ProbeOutcome = {
    kind: "proxy_link_down",
    viaProxy: true,
    failure: "net_refused",
    rawError: "connect ECONNREFUSED",
  };
  const checked = results(outcome, {
    gatewayPort: 4700,
    relayStatus: { ...STATUS, linkDrift: ["token"] },
    systemProxy: {
      probed: true,
      pac: true,
      fixed: false,
      ours: false,
      pacUrl: "http://wpad/p.pac",
    },
    appProxyMode: "system",
    doctor: {
      available: true,
      source: "cli",
      codexVersion: "0.154.0",
      details: [["HTTPS_PROXY", "(unset)"]],
    },
  });
  const rows = selfCheckRows({
    results: checked,
    running: false,
    hasApiKey: true,
    funds: { subscriptionActive: false, balanceFen: 0, failed: false },
  });
  const text = selfCheckDiagnostics("1.2.3", rows, checked, ROUTES).split("\n");
  expect(text.slice(0, 2)).toEqual(["Pelmora 连接自检", "版本: 1.2.3"]);
  // The same form as everywhere in the window, with the year and seconds for support.
  expect(text[2]).toMatch(/^时间: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  expect(text.slice(4)).toEqual([
    "配置已写入本机: 失败",
    "中转服务可达: 通过",
    "账户密钥有效: 未确认",
    "账户余额充足: 失败",
    "真实请求可完成: 失败",
    "结论: proxy_link_down/net_refused",
    "覆盖本地高速通道: 是",
    "网关 requestId: 无(请求未到达网关)",
    "系统代理: PAC 自动配置 (http://wpad/p.pac)",
    "本应用连接: 跟随系统代理",
    "本机配置: provider=pelmora owner=desktop key=有 ⚠️链路被改(token)",
    "端口: 配置=4610 实际=4700 ⚠️不一致",
    "",
    "线路:",
    "  - 默认线路 80ms",
    "  - 香港 不可用 [使用中 已指定]",
    "  - 新加坡 120ms",
    "  - 美国 未测",
    "选路方式: 手动指定",
    "",
    "技术细节:",
    "  connect ECONNREFUSED",
    "",
    "codex doctor(终端 CLI 0.154.0 · report v?):",
    "  HTTPS_PROXY: (unset)",
    "  ⚠️ 以上环境变量为本次诊断进程观察到的，非 ChatGPT 应用自身的运行环境。",
  ]);
});
