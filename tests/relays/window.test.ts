// The user's own relay in the real window: add it, test it, consent and pick it, and the real Codex
// reaches it with its key; in the model menu, its prefixed models go to it and the others to the
// service. The list reorders by pointer and by keyboard.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { GREETING } from "../../tools/service/model";
import { DEFAULT_MODEL } from "../../tools/service/state";
import { ThirdPartyRelay } from "../../tools/service/thirdPartyRelay";
import { runCodex } from "../support/codex";
import { withStandInService } from "../support/signed-in";

const RELAY_KEY = "sk-relay-0123456789abcdef";
const RELAY_MODEL = "deepseek-v4-pro";

let relay: ThirdPartyRelay;

afterEach(() => relay.stop());
const setup = withStandInService();
beforeEach(async () => {
  relay = await ThirdPartyRelay.start(RELAY_KEY, [RELAY_MODEL, "gpt-5.2"]);
});

const codexConfig = () => readFileSync(join(setup.desktop.home.codexHome, "config.toml"), "utf8");

/** The files under `folder` that hold `text`. */
function filesHolding(folder: string, text: string): string[] {
  return readdirSync(folder, { recursive: true, encoding: "utf8" })
    .map((name) => join(folder, name))
    .filter((path) => statSync(path).isFile() && readFileSync(path, "latin1").includes(text));
}

async function addRelay(name = "我的中转"): Promise<void> {
  await setup.desktop.click("Pelmora Switch");
  await setup.desktop.click("添加供应商");
  await setup.desktop.click("API Key");
  await setup.desktop.fill("名称", name);
  await setup.desktop.fill("API 地址", relay.baseUrl);
  await setup.desktop.fill("API Key", RELAY_KEY);
  await setup.desktop.click("保存");
  await setup.desktop.waitForText(name);
  await setup.desktop.waitForText(`自定义供应商 · ${relay.baseUrl}`);
}

/** Picks the relay on its row, with the consent that picking asks for. */
async function pickRelay(): Promise<void> {
  await setup.desktop.click("选择");
  await setup.desktop.click("我已知悉：请求不经过 Pelmora，由该供应商负责。");
  await setup.desktop.click("确认切换");
}

test("a relay that the user adds, tests and picks answers the real Codex with its key", async () => {
  await setup.startSignedIn();
  await addRelay();
  await setup.desktop.screenshots("relay-page");

  await setup.desktop.click("测试连接");
  await setup.desktop.click("开始测试");
  await setup.desktop.waitForText("连接正常");
  await setup.desktop.waitForText("模型回复：");
  await setup.desktop.screenshots("relay-test");
  await setup.desktop.click("关闭");
  expect(relay.requestsTo("/v1/models").length).toBeGreaterThan(0);
  expect(relay.requestsTo("/v1/responses").length).toBe(1);

  await pickRelay();
  await setup.desktop.waitForText("当前供应商");
  await setup.desktop.waitForText("自定义供应商 · 我的中转");
  await setup.desktop.waitForText("运行中 · 运行详情");
  // Codex holds no key of the relay: the gateway adds it.
  expect(codexConfig()).not.toContain(RELAY_KEY);

  const asked = relay.model.requests.length;
  const run = await runCodex(setup.desktop.home, "你好");
  expect(run.exitCode, run.stderr).toBe(0);
  expect(run.answer).toBe(GREETING);
  expect(relay.model.requests.length).toBe(asked + 1);
  const sent = relay.requestsTo("/v1/responses").at(-1);
  expect(sent?.headers.authorization).toBe(`Bearer ${RELAY_KEY}`);
  expect(setup.service.model.requests).toHaveLength(0);
  // The key is kept sealed, and no log names it.
  expect(filesHolding(setup.desktop.home.path, RELAY_KEY)).toEqual([]);
  expect(setup.desktop.log).not.toContain(RELAY_KEY);
});

test("in the model menu, the relay's prefixed model has its levels and reaches the relay", async () => {
  await setup.startSignedIn();
  await addRelay();

  await setup.desktop.click("在模型菜单中切换");
  await setup.desktop.waitForText("已切换。请在供应商的编辑弹窗中配置模型。");
  await setup.desktop.click("编辑");
  await setup.desktop.click(`添加模型 ${RELAY_MODEL}`);
  await setup.desktop.click(`${RELAY_MODEL} 模型设置`);
  await setup.desktop.waitForText("已根据该供应商的模型说明适配。");
  await setup.desktop.screenshots("relay-editor");
  await setup.desktop.click("保存");
  await setup.desktop.click("应用更改");
  await setup.desktop.waitForText("已应用");
  await setup.desktop.screenshots("relay-page-inject");

  const menu = await setup.desktop.invoke<{
    models: { id: string; efforts: string[]; defaultEffort: string }[];
  }>("tessary_codex_models", { codexThreadId: null });
  const entry = menu.models.find(({ id }) => id.endsWith(`--${RELAY_MODEL}`));
  expect(entry, JSON.stringify(menu.models.map(({ id }) => id))).toMatchObject({
    efforts: ["low", "high", "max"],
    defaultEffort: "high",
  });
  expect(menu.models.map(({ id }) => id)).toContain(DEFAULT_MODEL);

  const viaRelay = await runCodex(setup.desktop.home, "你好", ["-m", entry!.id]);
  expect(viaRelay.exitCode, viaRelay.stderr).toBe(0);
  expect(relay.model.requests.at(-1)?.model).toBe(RELAY_MODEL);
  expect(relay.requestsTo("/v1/responses").at(-1)?.headers.authorization).toBe(
    `Bearer ${RELAY_KEY}`,
  );
  const relayed = relay.model.requests.length;

  const viaService = await runCodex(setup.desktop.home, "你好", ["-m", DEFAULT_MODEL]);
  expect(viaService.exitCode, viaService.stderr).toBe(0);
  expect(setup.service.model.requests.at(-1)?.model).toBe(DEFAULT_MODEL);
  expect(relay.model.requests.length).toBe(relayed);
});

test("the relays reorder by pointer and by keyboard, and the store keeps the order", async () => {
  await setup.startSignedIn();
  await addRelay("甲中转");
  await addRelay("乙中转");
  const shown = async () => {
    const text = await setup.desktop.text();
    return ["甲中转", "乙中转"].sort((a, b) => text.indexOf(a) - text.indexOf(b));
  };
  const stored = () => {
    const file = readFileSync(join(setup.desktop.dataFolder, "custom-relay.json"), "utf8");
    return ["甲中转", "乙中转"].sort((a, b) => file.indexOf(a) - file.indexOf(b));
  };
  expect(await shown()).toEqual(["甲中转", "乙中转"]);

  // The pointer drags the second relay's handle onto the first.
  const centre = async (name: string) => {
    const box = await (await setup.desktop.find(name)).boundingBox();
    return { x: box!.x + box!.width / 2, y: box!.y + box!.height / 2 };
  };
  const from = await centre("拖动排序：乙中转");
  const to = await centre("拖动排序：甲中转");
  const rowLeft = () =>
    setup.desktop.page.evaluate(
      () =>
        document
          .querySelector('[aria-label="拖动排序：乙中转"]')!
          .closest("li")!
          .getBoundingClientRect().x,
    );
  const left = await rowLeft();
  await setup.desktop.page.mouse.move(from.x, from.y);
  await setup.desktop.page.mouse.down();
  await setup.desktop.page.mouse.move(from.x, from.y - 10, { steps: 5 });
  // A hand that drifts sideways moves the row only up and down.
  await setup.desktop.page.mouse.move(to.x + 80, to.y - 5, { steps: 10 });
  expect(await rowLeft()).toBe(left);
  await setup.desktop.page.mouse.up();
  await expect.poll(shown).toEqual(["乙中转", "甲中转"]);
  await expect.poll(stored).toEqual(["乙中转", "甲中转"]);

  // The keyboard picks the first up, moves it down one place and puts it down.
  await (await setup.desktop.find("拖动排序：乙中转")).focus();
  for (const key of ["Space", "ArrowDown", "Space"] as const)
    await setup.desktop.page.keyboard.press(key);
  await setup.desktop.waitForText("已放置供应商。");
  await expect.poll(shown).toEqual(["甲中转", "乙中转"]);
  await expect.poll(stored).toEqual(["甲中转", "乙中转"]);
});

test("a choice made just before a crash is still in force after the restart", async () => {
  await setup.startSignedIn();
  await addRelay();
  await pickRelay();
  await setup.desktop.waitForText("自定义供应商 · 我的中转");
  // The web engine writes local storage to disk a minute or more later; nothing waits for it.
  await setup.desktop.kill();
  await setup.desktop.restart();
  await setup.desktop.waitForText("自定义供应商 · 我的中转");
  await setup.desktop.waitForText("运行中 · 运行详情");
  const viaRelay = await runCodex(setup.desktop.home, "你好");
  expect(viaRelay.exitCode, viaRelay.stderr).toBe(0);
  expect(relay.model.requests).toHaveLength(1);
  expect(setup.service.model.requests).toHaveLength(0);

  // Going back to the service, too, outlives a crash.
  await setup.desktop.click("Pelmora Switch");
  // The built-in row's button, once the page has loaded; until then another control's label
  // would match the name.
  await setup.desktop.page.waitForFunction(() =>
    [...document.querySelectorAll("button")].some(
      (button) => button.innerText.trim() === "选择" && !button.disabled,
    ),
  );
  await setup.desktop.click("选择");
  await expect
    .poll(async () => (await setup.desktop.text()).includes("自定义供应商 · 我的中转"))
    .toBe(false);
  await setup.desktop.kill();
  await setup.desktop.restart();
  await setup.desktop.waitForText("运行中 · 运行详情");
  expect(await setup.desktop.text()).not.toContain("自定义供应商 · 我的中转");
  const viaService = await runCodex(setup.desktop.home, "你好");
  expect(viaService.exitCode, viaService.stderr).toBe(0);
  expect(setup.service.model.requests).toHaveLength(1);
  expect(relay.model.requests).toHaveLength(1);
});
