// The user's own relay in the real window: add it, test it, consent and pick it, and the real Codex
// reaches it with its key; in the model menu, its prefixed models go to it and the others to the
// service. The list reorders by pointer and by keyboard.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { GREETING } from "../../tools/service/model";
import { StandInService } from "../../tools/service/service";
import { DEFAULT_MODEL, DEMO_PHONE, SIGN_IN_CODE } from "../../tools/service/state";
import { ThirdPartyRelay } from "../../tools/service/thirdPartyRelay";
import { runCodex } from "../support/codex";
import { Desktop } from "../support/desktop";

const RELAY_KEY = "sk-relay-0123456789abcdef";
const RELAY_MODEL = "deepseek-v4-pro";

let service: StandInService;
let relay: ThirdPartyRelay;
let desktop: Desktop;

beforeEach(async () => {
  service = await StandInService.start();
  relay = await ThirdPartyRelay.start(RELAY_KEY, [RELAY_MODEL, "gpt-5.2"]);
});

afterEach(async () => {
  await desktop?.dispose();
  await relay.stop();
  await service.stop();
});

const codexConfig = () => readFileSync(join(desktop.home.codexHome, "config.toml"), "utf8");

/** The files under `folder` that hold `text`. */
function filesHolding(folder: string, text: string): string[] {
  return readdirSync(folder, { recursive: true, encoding: "utf8" })
    .map((name) => join(folder, name))
    .filter((path) => statSync(path).isFile() && readFileSync(path, "latin1").includes(text));
}

async function startSignedIn(): Promise<void> {
  desktop = await Desktop.start({ product: service.productSettings() });
  await desktop.signInFromFirstStart(DEMO_PHONE, SIGN_IN_CODE);
}

async function addRelay(name = "我的中转"): Promise<void> {
  await desktop.click("Pelmora Switch");
  await desktop.click("添加供应商");
  await desktop.click("API Key");
  await desktop.fill("名称", name);
  await desktop.fill("API 地址", relay.baseUrl);
  await desktop.fill("API Key", RELAY_KEY);
  await desktop.click("保存");
  await desktop.waitForText(name);
  await desktop.waitForText(`自定义供应商 · ${relay.baseUrl}`);
}

test("a relay that the user adds, tests and picks answers the real Codex with its key", async () => {
  await startSignedIn();
  await addRelay();
  await desktop.screenshots("relay-page");

  await desktop.click("测试连接");
  await desktop.click("开始测试");
  await desktop.waitForText("连接正常");
  await desktop.waitForText("模型回复：");
  await desktop.screenshots("relay-test");
  await desktop.click("关闭");
  expect(relay.requestsTo("/v1/models").length).toBeGreaterThan(0);
  expect(relay.requestsTo("/v1/responses").length).toBe(1);

  await desktop.click("选择");
  await desktop.click("我已知悉：请求不经过 Pelmora，由该供应商负责。");
  await desktop.click("确认切换");
  await desktop.waitForText("当前供应商");
  await desktop.waitForText("自定义供应商 · 我的中转");
  await desktop.waitForText("运行中 · 运行详情");
  // Codex holds no key of the relay: the gateway adds it.
  expect(codexConfig()).not.toContain(RELAY_KEY);

  const asked = relay.model.requests.length;
  const run = await runCodex(desktop.home, "你好");
  expect(run.exitCode, run.stderr).toBe(0);
  expect(run.answer).toBe(GREETING);
  expect(relay.model.requests.length).toBe(asked + 1);
  const sent = relay.requestsTo("/v1/responses").at(-1);
  expect(sent?.headers.authorization).toBe(`Bearer ${RELAY_KEY}`);
  expect(service.model.requests).toHaveLength(0);
  // The key is kept sealed, and no log names it.
  expect(filesHolding(desktop.home.path, RELAY_KEY)).toEqual([]);
  expect(desktop.log).not.toContain(RELAY_KEY);
});

test("in the model menu, the relay's prefixed model has its levels and reaches the relay", async () => {
  await startSignedIn();
  await addRelay();

  await desktop.click("在模型菜单中切换");
  await desktop.waitForText("已切换。请在供应商的编辑弹窗中配置模型。");
  await desktop.click("编辑");
  await desktop.click(`添加模型 ${RELAY_MODEL}`);
  await desktop.click(`${RELAY_MODEL} 模型设置`);
  await desktop.waitForText("已根据该供应商的模型说明适配。");
  await desktop.screenshots("relay-editor");
  await desktop.click("保存");
  await desktop.click("应用更改");
  await desktop.waitForText("已应用");
  await desktop.screenshots("relay-page-inject");

  const menu = await desktop.invoke<{
    models: { id: string; efforts: string[]; defaultEffort: string }[];
  }>("tessary_codex_models", { codexThreadId: null });
  const entry = menu.models.find(({ id }) => id.endsWith(`--${RELAY_MODEL}`));
  expect(entry, JSON.stringify(menu.models.map(({ id }) => id))).toMatchObject({
    efforts: ["low", "high", "max"],
    defaultEffort: "high",
  });
  expect(menu.models.map(({ id }) => id)).toContain(DEFAULT_MODEL);

  const viaRelay = await runCodex(desktop.home, "你好", ["-m", entry!.id]);
  expect(viaRelay.exitCode, viaRelay.stderr).toBe(0);
  expect(relay.model.requests.at(-1)?.model).toBe(RELAY_MODEL);
  expect(relay.requestsTo("/v1/responses").at(-1)?.headers.authorization).toBe(
    `Bearer ${RELAY_KEY}`,
  );
  const relayed = relay.model.requests.length;

  const viaService = await runCodex(desktop.home, "你好", ["-m", DEFAULT_MODEL]);
  expect(viaService.exitCode, viaService.stderr).toBe(0);
  expect(service.model.requests.at(-1)?.model).toBe(DEFAULT_MODEL);
  expect(relay.model.requests.length).toBe(relayed);
});

test("the relays reorder by pointer and by keyboard, and the store keeps the order", async () => {
  await startSignedIn();
  await addRelay("甲中转");
  await addRelay("乙中转");
  const shown = async () => {
    const text = await desktop.text();
    return ["甲中转", "乙中转"].sort((a, b) => text.indexOf(a) - text.indexOf(b));
  };
  const stored = () => {
    const file = readFileSync(join(desktop.dataFolder, "custom-relay.json"), "utf8");
    return ["甲中转", "乙中转"].sort((a, b) => file.indexOf(a) - file.indexOf(b));
  };
  expect(await shown()).toEqual(["甲中转", "乙中转"]);

  // The pointer drags the second relay's handle onto the first.
  const centre = async (name: string) => {
    const box = await (await desktop.find(name)).boundingBox();
    return { x: box!.x + box!.width / 2, y: box!.y + box!.height / 2 };
  };
  const from = await centre("拖动排序：乙中转");
  const to = await centre("拖动排序：甲中转");
  await desktop.page.mouse.move(from.x, from.y);
  await desktop.page.mouse.down();
  await desktop.page.mouse.move(from.x, from.y - 10, { steps: 5 });
  await desktop.page.mouse.move(to.x, to.y - 5, { steps: 10 });
  await desktop.page.mouse.up();
  await expect.poll(shown).toEqual(["乙中转", "甲中转"]);
  await expect.poll(stored).toEqual(["乙中转", "甲中转"]);

  // The keyboard picks the first up, moves it down one place and puts it down.
  await (await desktop.find("拖动排序：乙中转")).focus();
  for (const key of ["Space", "ArrowDown", "Space"] as const)
    await desktop.page.keyboard.press(key);
  await desktop.waitForText("已放置供应商。");
  await expect.poll(shown).toEqual(["甲中转", "乙中转"]);
  await expect.poll(stored).toEqual(["甲中转", "乙中转"]);
});
