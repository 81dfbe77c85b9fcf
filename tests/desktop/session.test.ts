import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { Desktop } from "../support/desktop";
import { DesktopSession } from "../support/desktop-session";
import { BLANK_PAGE } from "./blank-page";

let session: DesktopSession;
let desktop: Desktop;

beforeEach(async () => {
  session = await DesktopSession.start();
  desktop = await Desktop.start({ env: { ...session.env, ...BLANK_PAGE }, args: ["--autostart"] });
});

afterEach(async () => {
  try {
    await desktop.dispose();
  } finally {
    await session.dispose();
  }
});

async function showWindow() {
  await desktop.invoke("plugin:window|set_focus");
  await session.waitForFocus("Pelmora");
}

test("an autostarted window is hidden until a second launch, and closing hides it again", async () => {
  const focusChanges = await desktop.record("window-focus-changed");
  expect(await session.visibleWindows()).toEqual([]);

  expect(await desktop.launchSecond()).toBe(0);
  await session.waitForFocus("Pelmora");

  await session.xdotool("key", "alt+F4");
  await expect.poll(() => session.visibleWindows()).toEqual([]);
  await expect.poll(focusChanges).toEqual([true, false]);

  // Throttled, these ticks would take a second each, and the test would run out of time.
  await desktop.page.evaluate(async () => {
    for (let tick = 0; tick < 200; tick++) await new Promise((next) => setTimeout(next, 1));
  });

  await session.chooseInTray("打开");
  await session.waitForFocus("Pelmora");
});

test("the tray shows what the page tells it, and tells the page what is chosen", async () => {
  const texts = async () => (await session.trayMenu()).map((item) => item.text);
  const toggles = await desktop.record("tray-service-toggle");
  const selections = await desktop.record("tray-workspace-selected");
  expect(await texts()).toEqual(["打开", "", "服务状态: 未开启", "开启", "", "未登录", "", "退出"]);

  await desktop.invoke("set_tray_active", { active: true });
  await desktop.invoke("set_tray_update", { version: "1.2.3" });
  await desktop.invoke("set_tray_account", {
    account: {
      userLabel: "小林",
      workspaceName: "个人",
      workspaces: [
        { id: "personal", name: "个人", selected: true },
        { id: "w1", name: "R&D & QA", selected: false },
        { id: "w2", name: "dev_ops &", selected: false },
      ],
      planLabel: "专业版",
      window5hPercent: 37,
      walletLabel: "¥12.00",
    },
  });
  expect(await texts()).toEqual([
    ...["打开", "", "服务状态: 已开启", "关闭", "新版本 1.2.3 可更新", ""],
    ...["小林 · 个人", "套餐: 专业版", "5 小时额度: 已用 37%", "钱包: ¥12.00", "", "退出"],
  ]);

  await session.chooseInTray("R&D & QA");
  await session.chooseInTray("关闭");
  await expect.poll(selections).toEqual(["w1"]);
  await expect.poll(toggles).toEqual([null]);
  const workspaces = (await session.trayMenu()).flatMap((item) => item.items);
  expect(workspaces.map((item) => [item.text, item.checked])).toEqual([
    ["个人", true],
    ["R&D & QA", false],
    ["dev_ops &", false],
  ]);
});

test("the tray starts switched on when Codex already goes through this program", async () => {
  const config = `model_provider = "p"
    [model_providers.p]
    http_headers = { "x-pelmora-client" = "desktop" }`;
  writeFileSync(join(desktop.home.codexHome, "config.toml"), config);
  await desktop.restart();
  await expect
    .poll(() => session.trayMenu())
    .toContainEqual(expect.objectContaining({ text: "服务状态: 已开启", enabled: false }));
});

test("quitting from the tray withdraws keep-awake and leaves no process behind", async () => {
  await desktop.invoke("set_prevent_sleep", { system: true, display: true });
  await expect.poll(() => session.reports("inhibited")).toMatchObject([{ what: "sleep:idle" }]);
  expect(session.reports("released")).toEqual([]);
  expect(desktop.processIds().length).toBeGreaterThan(2);

  await session.chooseInTray("退出").catch(() => {}); // The bus's answer races with the exit.

  expect(await desktop.exited()).toBe(0);
  await expect.poll(() => session.reports("released")).toHaveLength(1);
  await expect.poll(() => desktop.processIds()).toEqual([]);
});

test("while the gateway runs, quitting asks first and then closes its port", async () => {
  // A port of its own: another test's gateway may take the usual one as soon as it is free.
  const { port } = await desktop.invoke<{ port: number }>("start_codex_proxy", {
    options: { preferredPort: 0 },
  });
  const knock = () => fetch(`http://127.0.0.1:${port}/`);

  await session.chooseInTray("退出");
  await session.waitForFocus("退出 Pelmora");
  await session.xdotool("key", "Escape");
  await expect.poll(() => session.visibleWindows()).toEqual([]);
  await knock();

  await session.chooseInTray("退出");
  await session.waitForFocus("退出 Pelmora");
  await session.xdotool("key", "Tab", "space"); // From "取消" to "退出".
  expect(await desktop.exited()).toBe(0);
  await expect(knock()).rejects.toThrow();
});

test("notifications reach the desktop once, as plain text, and only from the background", async () => {
  const notify = (kind: string, body: string, dedupeKey?: string) =>
    desktop.invoke("notify_local", { input: { kind, title: "A & B", body, dedupeKey } });
  const bodies = () => session.reports("notification").map((shown) => shown.body);

  await notify("phone_turn", "<a href='x'>first</a>", "op-1");
  await notify("phone_turn", "repeated", "op-1");
  const focusChanges = await desktop.record("window-focus-changed");
  await showWindow();
  await expect.poll(focusChanges).toEqual([true]);
  await notify("phone_turn", "in front", "op-2");
  await notify("announcement", "last");

  await expect.poll(bodies).toEqual(["&lt;a href='x'&gt;first&lt;/a&gt;", "last"]);
  expect(session.reports("notification")[0]).toMatchObject({
    application: "Pelmora",
    title: "A & B",
  });
  const log = readFileSync(join(desktop.dataFolder, "logs/notifications.log"), "utf8");
  expect(log).toMatch(/^\S+ 初始化: bundle=\S+\.dev, authorization=Unknown\n/);
  expect(log).toContain("前台抑制: PhoneTurn");
});

test("clicking a notification brings the window back, and tells the page where to go", async () => {
  const activations = await desktop.record("notification-activation");
  const target = { view: "team", workspaceId: "w1" };
  await desktop.invoke("notify_system", { title: "团队", body: "额度不足", target });
  await desktop.invoke("notify_system", { title: "其他", body: "", target: { view: "plans" } });
  await expect.poll(() => session.reports("notification")).toHaveLength(2);

  await session.clickNotification(session.reports("notification")[0]!.id);

  await session.waitForFocus("Pelmora");
  await expect.poll(activations).toHaveLength(1);
  expect(await desktop.invoke("pending_notification_activation")).toMatchObject({ target });
});

test("after the notification daemon starts again, its new notifications stay clickable", async () => {
  const earlier = 64;
  for (let i = 0; i < earlier; i++) {
    await desktop.invoke("notify_system", {
      title: `早前 ${i}`,
      body: "",
      target: { view: "plans" },
    });
  }
  // Those are posted one after another: all of them reach the first daemon before it goes.
  await expect.poll(() => session.reports("notification")).toHaveLength(earlier);
  await session.restartNotifications();
  const target = { view: "team", workspaceId: "w1" };
  await desktop.invoke("notify_system", { title: "团队", body: "额度不足", target });
  await desktop.invoke("notify_system", { title: "其他", body: "", target: { view: "recharge" } });
  await expect.poll(() => session.reports("notification")).toHaveLength(earlier + 2);

  const afterRestart = session.reports("notification").slice(earlier);
  expect(afterRestart.map(({ id }) => id)).toEqual([1, 2]);
  await session.clickNotification(afterRestart[0]!.id);

  await expect
    .poll(() => desktop.invoke("pending_notification_activation"))
    .toMatchObject({ target });
  await session.waitForFocus("Pelmora");
});

test("a hung notification daemon holds up the exit for one notification at most", async () => {
  await session.hangNotifications();
  for (let i = 0; i < 4; i++) {
    await desktop.invoke("notify_system", {
      title: `等待 ${i}`,
      body: "",
      target: { view: "plans" },
    });
  }
  await expect.poll(() => session.reports("unanswered")).toHaveLength(1);

  await desktop.stop();
  expect(session.reports("unanswered")).toHaveLength(1);
  expect(readFileSync(join(desktop.dataFolder, "logs/notifications.log"), "utf8")).toContain(
    "提交系统通知请求",
  );
});

test("files are chosen, saved and revealed through the desktop", async () => {
  await showWindow();
  const invoice = join(desktop.home.project, "发票 1,2");
  const filters = [{ name: "PDF", extensions: ["pdf"] }];
  const saving = desktop.invoke("plugin:dialog|save", {
    options: { title: "保存发票", defaultPath: invoice, filters },
  });
  await session.waitForFocus("保存发票");
  await session.xdotool("key", "Return");
  expect(await saving).toEqual([`${invoice}.pdf`]);

  // A bare file name is offered in the user's folder, not wherever the application was started.
  const named = desktop.invoke("plugin:dialog|save", {
    options: { title: "保存发票", defaultPath: "发票-1a2b3c4d.pdf", filters },
  });
  await session.waitForFocus("保存发票");
  await session.xdotool("key", "Return");
  expect(await named).toEqual([join(desktop.home.path, "发票-1a2b3c4d.pdf")]);
  // With a documents folder, it is offered there.
  mkdirSync(join(desktop.home.path, "Documents"));
  const documented = desktop.invoke("plugin:dialog|save", {
    options: { title: "保存发票", defaultPath: "发票-1a2b3c4d.pdf", filters },
  });
  await session.waitForFocus("保存发票");
  await session.xdotool("key", "Return");
  expect(await documented).toEqual([join(desktop.home.path, "Documents", "发票-1a2b3c4d.pdf")]);

  writeFileSync(`${invoice}.pdf`, "");
  await desktop.invoke("plugin:opener|reveal_item_in_dir", { path: `${invoice}.pdf` });
  await expect
    .poll(() => session.reports("revealed").flatMap(({ urls }) => urls.map(decodeURIComponent)))
    .toEqual([`file://${invoice}.pdf`]);

  // A dialog that is still open does not hold up the exit.
  desktop
    .invoke("plugin:dialog|open", { options: { title: "选择文件夹", directory: true } })
    .catch(() => {});
  await session.waitForFocus("选择文件夹");
  await desktop.stop();
});
