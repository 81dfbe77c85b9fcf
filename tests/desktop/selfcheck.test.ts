// The connection self-check in the real window, against the stand-in service.
import { randomUUID } from "node:crypto";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { copiedBy } from "../support/clipboard";
import { Home } from "../support/home";
import { withStandInService } from "../support/signed-in";

let home: Home;

afterAll(() => home?.remove());
const setup = withStandInService("file");
beforeAll(async () => {
  home = Home.temporary();
  mkdirSync(join(home.path, ".codex"), { recursive: true });
  await setup.start({ home });
  // Signed in as this installation's device, as the sign-in steps would leave it.
  const deviceFile = join(setup.desktop.dataFolder, "device.json");
  const stored = existsSync(deviceFile)
    ? Object.values(JSON.parse(readFileSync(deviceFile, "utf8")))
    : [];
  const deviceId = typeof stored[0] === "string" ? stored[0] : randomUUID();
  const { session } = setup.service.signIn(deviceId);
  await setup.desktop.page.evaluate(
    (s, id) => {
      localStorage.setItem("pelmora.session", JSON.stringify(s));
      localStorage.setItem("pelmora.deviceId", id);
    },
    session,
    deviceId,
  );
  await setup.desktop.page.reload();
  // The service starts by itself for a signed-in user.
  await setup.desktop.waitForText("运行中 · 运行详情");
  await setup.desktop.click("运行详情");
});

/** Runs the check and gives each row's label and state. */
async function check(): Promise<string[]> {
  await setup.desktop.click("重新检测");
  await setup.desktop.waitForText("复制诊断信息");
  return rows();
}

function rows(): Promise<string[]> {
  return setup.desktop.page.$$eval("[data-check]", (rows) =>
    rows.map(
      (row) =>
        `${row.querySelector(".font-medium")?.textContent}:${row.getAttribute("data-check")}`,
    ),
  );
}

const request = (state: string) => `真实请求可完成:${state}`;

/** The lines of the text for support that the rows and the outcome fill. */
async function diagnostics(): Promise<string[]> {
  const text = await copiedBy(setup.desktop, "复制诊断信息");
  return text
    .split("\n")
    .filter((line) => /^(\S+: (通过|失败|未确认|未完成)|结论|覆盖)/.test(line));
}

test("a healthy service passes every row", async () => {
  expect(await check()).toEqual(
    expect.arrayContaining([
      "配置已写入本机:ok",
      "中转服务可达:ok",
      "账户密钥有效:ok",
      request("ok"),
    ]),
  );
  await setup.desktop.waitForText("全部通过");
  expect(await diagnostics()).toEqual([
    "配置已写入本机: 通过",
    "中转服务可达: 通过",
    "账户密钥有效: 通过",
    "套餐额度可用: 通过",
    "真实请求可完成: 通过",
    "结论: ok",
    "覆盖本地高速通道: 是",
  ]);
});

test.each([
  [401, "key_invalid", "账户密钥有效:fail", request("warn")],
  // The demo account has a plan, so the funds row speaks of its quota.
  [402, "insufficient_balance", "套餐额度可用:fail", request("warn")],
  [429, "quota_exhausted", "套餐额度可用:fail", request("warn")],
])("a %i is explained", async (status, outcome, ...rows) => {
  const fault = setup.service.faults.refuse({ path: "/v1/responses" }, status);
  try {
    expect(await check()).toEqual(expect.arrayContaining(rows));
    const text = await diagnostics();
    expect(text).toContain(`结论: ${outcome}`);
    expect(text).toContain("真实请求可完成: 未确认");
  } finally {
    fault.lift();
  }
});

test("a 200 that carries a gate header fails", async () => {
  const fault = setup.service.faults.addHeaders(
    { path: "/v1/responses" },
    { "x-pelmora-gate": "pool_exhausted_fallback_offer" },
  );
  try {
    expect(await check()).toContain(request("fail"));
    await setup.desktop.waitForText("上游服务当前整体不可用");
    expect(await diagnostics()).toContain("结论: pool_exhausted");
  } finally {
    fault.lift();
  }
});

test("a gate that the service names on a 200 fails the request and raises its dialog", async () => {
  const fault = setup.service.faults.addHeaders(
    { path: "/v1/responses" },
    { "x-pelmora-gate": "account_disabled" },
  );
  try {
    await setup.desktop.click("重新检测");
    // The gateway passes the gate on, and its dialog covers the view until it is dismissed.
    await setup.desktop.waitForText("当前账号已停用，暂时无法继续使用模型服务。");
    await setup.desktop.click("知道了");
    await setup.desktop.waitForText("复制诊断信息");
    expect(await rows()).toContain(request("fail"));
    expect(await diagnostics()).toContain("结论: upstream_unavailable");
  } finally {
    fault.lift();
  }
});

test("a refused connection fails the request", async () => {
  await setup.service.stop();
  expect(await check()).toEqual(expect.arrayContaining(["中转服务可达:fail", request("fail")]));
  expect(await diagnostics()).toEqual(
    expect.arrayContaining(["中转服务可达: 失败", "结论: proxy_link_down/net_refused"]),
  );
});
