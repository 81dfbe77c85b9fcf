// The Codex configuration view in the real window, on a real config.toml and against the real
// Codex: the raw editor, the WebSocket repair, and the defaults that Codex then uses.

import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, expect, test } from "vitest";
import { DEMO_PHONE, SIGN_IN_CODE } from "../../tools/service/state";
import { runCodex } from "../support/codex";
import { withStandInService } from "../support/signed-in";

const setup = withStandInService("file");
let configPath: string;

const EDITOR = "config.toml 原文编辑区";
const readConfig = () => readFileSync(configPath, "utf8");
const editorText = () =>
  setup.desktop.page.$eval(
    `textarea[aria-label="${EDITOR}"]`,
    (area) => (area as HTMLTextAreaElement).value,
  );

/** The token that our provider entry carries to the gateway. */
function bearerToken(): string {
  const token = /experimental_bearer_token = "([^"]+)"/.exec(readConfig())?.[1];
  if (!token) throw new Error(`no token in config.toml:\n${readConfig()}`);
  return token;
}

async function openEditor(): Promise<void> {
  await setup.desktop.click("编辑 config.toml");
  await setup.desktop.find(EDITOR);
  await expect.poll(editorText).toContain("[model_providers");
}

/** Types `text` at the end of the editor's content. */
async function appendInEditor(text: string): Promise<void> {
  const area = await setup.desktop.find(EDITOR);
  await area.evaluate((element) => {
    const textarea = element as HTMLTextAreaElement;
    textarea.focus();
    textarea.setSelectionRange(textarea.value.length, textarea.value.length);
  });
  await setup.desktop.page.keyboard.sendCharacter(text);
}

async function saveEditor(): Promise<void> {
  await setup.desktop.click("我已确认自己了解本次修改的配置内容、影响和风险。");
  await setup.desktop.click("保存配置");
}

beforeAll(async () => {
  await setup.start();
  configPath = join(setup.desktop.home.codexHome, "config.toml");
  await setup.desktop.signInFromFirstStart(DEMO_PHONE, SIGN_IN_CODE);
  await setup.desktop.click("运行中 · 运行详情");
  await setup.desktop.click("查看配置");
  await setup.desktop.waitForText("当前是 Pelmora 配置");
  await setup.desktop.click("配置文件原文");
});

test("a raw edit keeps the masked token, and a file changed meanwhile is refused", async () => {
  const token = bearerToken();
  await openEditor();
  expect(await editorText()).not.toContain(token);
  await appendInEditor("\n# 在窗口里编辑\n");
  await saveEditor();
  await expect.poll(readConfig).toContain("# 在窗口里编辑");
  expect(bearerToken()).toBe(token);
  await expect.poll(() => setup.desktop.page.$(`textarea[aria-label="${EDITOR}"]`)).toBeNull();

  await openEditor();
  await appendInEditor("# 窗口里的第二次修改\n");
  writeFileSync(configPath, `${readConfig()}# 另一个程序写入\n`);
  await saveEditor();
  await setup.desktop.waitForText("配置文件在编辑期间已被其它程序修改，请刷新后再保存");
  expect(readConfig()).toContain("# 另一个程序写入");
  expect(readConfig()).not.toContain("# 窗口里的第二次修改");
  // The text stays, so that it can be copied before cancelling.
  expect(await editorText()).toContain("# 窗口里的第二次修改");
  await setup.desktop.click("取消");
});

test("a provider that turns WebSocket on is repaired in config.toml", async () => {
  writeFileSync(
    configPath,
    readConfig().replace("supports_websockets = false", "supports_websockets = true"),
  );
  // The notice is read again whenever the window gains the focus.
  await setup.desktop.page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await setup.desktop.waitForText("连接方式需要调整");
  await setup.desktop.click("调整连接方式");
  await setup.desktop.waitForText("配置已使用 HTTP 流式连接");
  expect(readConfig()).toContain("supports_websockets = false");
  expect(readConfig()).not.toContain("supports_websockets = true");
  await setup.desktop.click("稍后处理");
});

/** The context window that Codex reported in the rollouts that it wrote. */
function reportedWindows(): number[] {
  const sessions = join(setup.desktop.home.codexHome, "sessions");
  const files = readdirSync(sessions, { recursive: true, encoding: "utf8" }).filter((name) =>
    name.endsWith(".jsonl"),
  );
  return files.flatMap((name) =>
    [...readFileSync(join(sessions, name), "utf8").matchAll(/"model_context_window":(\d+)/g)].map(
      (match) => Number(match[1]),
    ),
  );
}

test("a new context window, default model and effort reach the real Codex", async () => {
  await setup.desktop.click("更多功能");
  await setup.desktop.click("上下文上限");
  await setup.desktop.fill("上限（tokens）", "300000");
  await setup.desktop.click("保存");
  await setup.desktop.waitForText("已保存并写入当前工具");
  await expect.poll(readConfig).toMatch(/^model_context_window = 300000$/m);

  await setup.desktop.click("运行中 · 运行详情");
  await setup.desktop.click("查看配置");
  const modelIn = (text: string) => /^model = "([^"]+)"$/m.exec(text)?.[1];
  const before = modelIn(readConfig());
  await setup.desktop.click("修改默认模型");
  await setup.desktop.click("默认模型");
  const options = await setup.desktop.page.$$eval("[role=option]", (all) =>
    all.map((option) => ({
      text: (option as HTMLElement).innerText,
      selected: option.getAttribute("aria-selected"),
    })),
  );
  const other = options.find((option) => option.selected !== "true");
  expect(other, JSON.stringify(options)).toBeDefined();
  await setup.desktop.click(other!.text);
  await setup.desktop.click("保存");
  await expect.poll(() => modelIn(readConfig())).not.toBe(before);
  const model = modelIn(readConfig());
  await setup.desktop.find("修改默认模型");

  // The default effort, chosen among the new model's.
  await setup.desktop.click("修改默认思考强度");
  await setup.desktop.click("默认思考强度");
  const efforts = await setup.desktop.page.$$eval("[role=option]", (all) =>
    all.map((option) => (option as HTMLElement).innerText),
  );
  expect(efforts).toContain("high");
  await setup.desktop.click("high");
  await setup.desktop.click("保存");
  await expect.poll(readConfig).toMatch(/^model_reasoning_effort = "high"$/m);
  await setup.desktop.find("修改默认思考强度");

  const run = await runCodex(setup.desktop.home, "你好");
  expect(run.exitCode, run.stderr).toBe(0);
  expect(setup.service.model.requests.at(-1)).toMatchObject({
    model,
    reasoning: { effort: "high" },
  });
  // Codex keeps 5% of the window in reserve, and reports the rest.
  expect(new Set(reportedWindows())).toEqual(new Set([285000]));
  await setup.desktop.screenshots("codex-config");
});

test("restoring the sign-in configuration takes our entries out and switches the service off", async () => {
  await setup.desktop.click("恢复登录配置");
  await setup.desktop.waitForText("以下内容将被移除");
  await setup.desktop.click("我已阅读上述内容,确认移除 Pelmora 写入本机的配置。");
  await setup.desktop.click("确认恢复");
  await expect.poll(readConfig).not.toContain("experimental_bearer_token");
  await setup.desktop.waitForText("本机当前没有 Pelmora 写入的配置,无需恢复。");
  await setup.desktop.waitForText("当前不是 Pelmora 配置");
  const switchOn = () =>
    setup.desktop.page.$eval("[role=switch]", (toggle) => toggle.getAttribute("aria-checked"));
  expect(await switchOn()).toBe("false");
  // What the user wrote stays.
  expect(readConfig()).toContain("# 在窗口里编辑");
});

test("the service switched on and off beside the view shows Codex's files as they are then", async () => {
  await setup.desktop.click("Pelmora 服务状态");
  await setup.desktop.waitForText("当前是 Pelmora 配置");
  await setup.desktop.waitForText("本机高速通道");
  await expect.poll(readConfig).toContain("experimental_bearer_token");

  await setup.desktop.click("Pelmora 服务状态");
  await setup.desktop.click("停止服务");
  await setup.desktop.waitForText("本机当前没有 Pelmora 写入的配置,无需恢复。");
  await setup.desktop.waitForText("OpenAI 账号");
  expect(readConfig()).not.toContain("experimental_bearer_token");
});
