// The settings, the More features directory and About in the real window: the machine's own
// preferences reach the system, a card dragged into the common features joins the sidebar, and
// About names the running version.

import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import type { ElementHandle } from "puppeteer-core";
import { afterEach, beforeEach, expect, test } from "vitest";
import { DEMO_PHONE } from "../../tools/service/state";
import { DesktopSession } from "../support/desktop-session";
import { withStandInService } from "../support/signed-in";

let session: DesktopSession;

afterEach(() => session?.dispose());
const setup = withStandInService();
beforeEach(async () => {
  session = await DesktopSession.start();
  await setup.startSignedIn({ env: session.env });
});

const config = JSON.parse(
  readFileSync(new URL("../../config/development.json", import.meta.url), "utf8"),
) as { identifier: string };

const checked = (name: string) =>
  setup.desktop.page.evaluate(
    (label) => document.querySelector(`[aria-label="${label}"]`)?.getAttribute("aria-checked"),
    name,
  );

test("start with the system and keep-awake reach the system from the settings", async () => {
  await setup.desktop.click(DEMO_PHONE);
  await setup.desktop.click("设置");
  await setup.desktop.waitForText("防止睡眠与锁屏");
  await setup.desktop.screenshots("settings");
  await setup.desktop.page.evaluate(() =>
    document.querySelector("[aria-label='账号操作']")?.scrollIntoView({ block: "end" }),
  );
  await setup.desktop.screenshots("settings-end");

  // The program asks to start with the system once; the switch is how the user says otherwise.
  const entry = join(setup.desktop.home.path, ".config/autostart", `${config.identifier}.desktop`);
  await expect.poll(() => existsSync(entry)).toBe(true);
  await expect.poll(() => checked("开机自动启动")).toBe("true");
  await setup.desktop.click("开机自动启动");
  await expect.poll(() => existsSync(entry)).toBe(false);

  await setup.desktop.click("防止睡眠与锁屏");
  await expect
    .poll(() => session.reports("inhibited").map(({ what }) => what))
    .toContain("sleep:idle");
  const power = () =>
    JSON.parse(readFileSync(join(setup.desktop.dataFolder, "power.json"), "utf8"));
  await expect.poll(power).toEqual({ preventAutomaticSleep: true });

  // Both come back as they were left, and keep-awake holds from the start.
  await setup.desktop.restart();
  await expect.poll(() => session.reports("inhibited").length).toBe(2);
  await setup.desktop.click(DEMO_PHONE);
  await setup.desktop.click("设置");
  await setup.desktop.waitForText("防止睡眠与锁屏");
  await expect.poll(() => checked("开机自动启动")).toBe("false");
  await expect.poll(() => checked("防止睡眠与锁屏")).toBe("true");
});

test("a keep-awake change that cannot be saved leaves the switch as the file has it", async () => {
  // A folder where power.json belongs: nothing can be written there.
  const power = join(setup.desktop.dataFolder, "power.json");
  rmSync(power, { force: true });
  mkdirSync(join(power, "in-the-way"), { recursive: true });
  await setup.desktop.click(DEMO_PHONE);
  await setup.desktop.click("设置");
  await setup.desktop.waitForText("防止睡眠与锁屏");

  // The write fails, so the switch goes back to what the file holds, and nothing is kept awake.
  await setup.desktop.click("防止睡眠与锁屏");
  await expect.poll(() => checked("防止睡眠与锁屏")).toBe("false");
  expect(session.reports("inhibited")).toEqual([]);

  // Once the file can be written, the same switch takes.
  rmSync(power, { recursive: true });
  await setup.desktop.click("防止睡眠与锁屏");
  await expect.poll(() => checked("防止睡眠与锁屏")).toBe("true");
  await expect
    .poll(() => session.reports("inhibited").map(({ what }) => what))
    .toContain("sleep:idle");
});

test("a card dragged into the common features joins the sidebar; the tutorials open outside", async () => {
  // The Tessary page has its own button; it is none of the directory's pages.
  const currentPage = () =>
    setup.desktop.page.evaluate(() =>
      [...document.querySelectorAll("aside nav button[aria-current=page]")].map((b) =>
        b.textContent?.trim(),
      ),
    );
  await setup.desktop.click("Tessary");
  await setup.desktop.waitForText("绑定的手机");
  expect(await currentPage()).toEqual([]);

  await setup.desktop.click("更多功能");
  await setup.desktop.waitForText("常用功能");
  await setup.desktop.screenshots("more-features");

  const handle = await setup.desktop.find("拖动排序：上下文上限");
  const from = (await handle.boundingBox())!;
  const slot = await setup.desktop.page.evaluateHandle(() =>
    [...document.querySelectorAll("div")].find((el) => el.textContent === "空位"),
  );
  const to = (await slot.asElement()!.boundingBox())!;
  const mouse = setup.desktop.page.mouse;
  await mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await mouse.down();
  await mouse.move(from.x + 20, from.y - 20, { steps: 5 });
  await mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 20 });
  await mouse.up();

  const sidebarLabels = () =>
    setup.desktop.page.evaluate(() =>
      [...document.querySelectorAll("aside nav button")].map((b) => b.textContent?.trim()),
    );
  await expect.poll(sidebarLabels).toEqual(expect.arrayContaining(["上下文上限"]));
  const labels = await sidebarLabels();
  expect(labels.slice(labels.indexOf("使用帮助"))).toEqual([
    "使用帮助",
    "技能中心",
    "Pelmora Switch",
    "上下文上限",
    "更多功能",
  ]);

  // By keyboard, the card goes back down into the now empty other zone, and up again. Each key
  // waits for the page to have taken the one before.
  async function moveByKeyboard(key: "ArrowDown" | "ArrowUp", zone: string) {
    const handle = "[aria-label='拖动排序：上下文上限']";
    const lifted = `${handle}[aria-pressed=true]`;
    await (await setup.desktop.find("拖动排序：上下文上限")).focus();
    await setup.desktop.page.keyboard.press("Space");
    await setup.desktop.page.waitForSelector(lifted);
    await setup.desktop.page.keyboard.press(key);
    await setup.desktop.page.waitForSelector(`section[aria-label='${zone}'] ${lifted}`);
    await setup.desktop.page.keyboard.press("Space");
    await setup.desktop.page.waitForSelector(lifted, { hidden: true });
  }
  await moveByKeyboard("ArrowDown", "其他功能");
  await expect.poll(sidebarLabels).not.toContain("上下文上限");
  await moveByKeyboard("ArrowUp", "常用功能");
  await expect.poll(sidebarLabels).toContain("上下文上限");

  // The sidebar's entry opens the page, and the layout outlives a restart.
  await setup.desktop.click("上下文上限");
  await setup.desktop.waitForText("各模型的上限");
  // A raised context window marks the directory's entry, from the shell's start.
  await setup.desktop.invoke("save_context_window_setting", {
    config: { mode: "global", global: 400_000, perModel: {} },
    menuModels: [],
  });
  await setup.desktop.restart();
  await expect.poll(sidebarLabels).toEqual(expect.arrayContaining(["上下文上限", "更多功能400K"]));
  await setup.desktop.screenshots("more-features-badge");

  // The directory's own card: the sidebar's entry of the same name comes first in the page.
  await setup.desktop.click("更多功能");
  await setup.desktop.waitForText("常用功能");
  const tutorialCard = await setup.desktop.page.waitForFunction(() =>
    [...document.querySelectorAll<HTMLElement>("main button[aria-labelledby]")].find(
      (card) =>
        document.getElementById(card.getAttribute("aria-labelledby")!)?.textContent === "使用帮助",
    ),
  );
  await (tutorialCard.asElement() as ElementHandle<Element>).click();
  await expect
    .poll(() => setup.desktop.openedUrls)
    .toEqual([`${setup.service.productSettings().service.siteOrigin}/tutorials`]);
});

test("About names the running version, from the account menu and the status bar", async () => {
  const version = await setup.desktop.invoke<string>("plugin:app|version");
  await setup.desktop.click(DEMO_PHONE);
  await setup.desktop.click("关于");
  await setup.desktop.waitForText("ChatGPT 与 Codex CLI 的中转助手");
  await setup.desktop.waitForText(`当前版本 v${version}`);
  await setup.desktop.screenshots("about");
  await setup.desktop.page.keyboard.press("Escape");
  await expect.poll(() => setup.desktop.text()).not.toContain("中转助手");

  await setup.desktop.click(`当前版本号：${version}`);
  await setup.desktop.waitForText(`当前版本 v${version}`);
});
