// The desktop pet in the real windows on a real X server: it looks where the real pointer is,
// follows a real Codex turn, goes where it is dragged with its task panel, comes back there after
// a restart, and its windows are refused what only the main window may do.

import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { runCodex } from "../support/codex";
import { BUILD, waitFor } from "../support/desktop";
import { DesktopSession } from "../support/desktop-session";
import { withStandInService } from "../support/signed-in";

let session: DesktopSession;
let pet: Page;

interface Geometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Where the window of this title is on the screen, as the X server has it. */
async function geometry(title: string): Promise<Geometry> {
  const id = (await session.xdotool("search", "--onlyvisible", "--name", `^${title}$`)).trim();
  const shell = await session.xdotool("getwindowgeometry", "--shell", id.split("\n")[0]!);
  const value = (key: string) => Number(new RegExp(`${key}=(-?\\d+)`).exec(shell)![1]);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

const centre = (window: Geometry) => ({
  x: window.x + Math.floor(window.width / 2),
  y: window.y + Math.floor(window.height / 2),
});

/**
 * The atlas cell that the pet's canvas shows: each cell that the overlay can show is drawn as the
 * page draws it, and the one that matches pixel for pixel is the answer.
 */
function drawnCell(page: Page): Promise<string | null> {
  const atlas = readdirSync(join(BUILD, "dev/ui/assets")).find((name) => name.startsWith("atlas-"));
  return page.evaluate(async (url) => {
    const canvas = document.querySelector("canvas")!;
    if (!canvas.width) return null;
    const image = new Image();
    image.src = url;
    await image.decode();
    const { width, height } = canvas;
    const shown = canvas.getContext("2d")!.getImageData(0, 0, width, height).data;
    const cells = [[0, 0], ...Array.from({ length: 16 }, (_, d) => [9 + Math.floor(d / 8), d % 8])];
    for (const [row, column] of cells) {
      const copy = document.createElement("canvas");
      copy.width = width;
      copy.height = height;
      const context = copy.getContext("2d")!;
      const scale = Math.min(width / 192, height / 208);
      context.imageSmoothingEnabled = true;
      context.imageSmoothingQuality = "high";
      context.drawImage(
        image,
        column! * 192,
        row! * 208,
        192,
        208,
        (width - 192 * scale) / 2,
        height - 208 * scale,
        192 * scale,
        208 * scale,
      );
      const drawn = context.getImageData(0, 0, width, height).data;
      if (drawn.every((byte, index) => byte === shown[index])) return `${row}:${column}`;
    }
    return "none";
  }, `/assets/${atlas}`);
}

const settings = () =>
  JSON.parse(readFileSync(join(setup.desktop.dataFolder, "settings.json"), "utf8")) as Record<
    string,
    unknown
  >;

afterAll(() => session?.dispose());
const setup = withStandInService("file");
beforeAll(async () => {
  session = await DesktopSession.start();
  await setup.startSignedIn({ env: session.env });
  // Where the new pet's centre will be, so that it has had no direction to look in.
  await session.xdotool("mousemove", String(1600 - 28 - 56), String(1000 - 48 - 60));
  await setup.desktop.click("显示桌面宠物");
  await setup.desktop.find("隐藏桌面宠物");
  pet = await setup.desktop.windowPage("pet");
  await waitFor("the pet on the screen", async () =>
    (await session.visibleWindows()).includes("Quobi"),
  );
}, 180_000);

test("the pet stands in the work area's corner and looks where the real pointer is", async () => {
  const window = await geometry("Quobi");
  expect(window).toMatchObject({ width: 112, height: 120, x: 1600 - 112 - 28, y: 1000 - 120 - 48 });
  // Before the pointer has been away from the pet, it shows the first frame of its rest.
  const { x, y } = centre(window);
  expect(await session.xdotool("getmouselocation")).toContain(`x:${x} y:${y} `);
  await expect.poll(() => drawnCell(pet), { timeout: 20_000 }).toBe("0:0");

  for (const [dx, dy, cell] of [
    [-600, 0, "10:4"], // "270": to the left
    [0, -600, "9:0"], // "000": straight up
    [-400, -400, "10:6"], // "315": up and to the left
    [0, 60, "10:0"], // "180": just below
  ] as const) {
    await session.xdotool("mousemove", String(x + dx), String(y + dy));
    await expect.poll(() => drawnCell(pet), { timeout: 20_000 }).toBe(cell);
  }
  // Back over the pet's centre, inside the dead zone, it keeps looking where it last looked.
  await session.xdotool("mousemove", String(x), String(y));
  await new Promise((polled) => setTimeout(polled, 1500));
  expect(await drawnCell(pet)).toBe("10:0");
  await setup.desktop.screenshots("pet-sidebar");
});

/** Presses the left button at `from`, moves there by `by` in steps, and lets go after `held`. */
async function drag(
  from: { x: number; y: number },
  by: { x: number; y: number },
  held?: () => Promise<unknown>,
) {
  await session.xdotool("mousemove", String(from.x), String(from.y));
  await session.xdotool("mousedown", "1");
  const steps = 12;
  for (let step = 1; step <= steps; step += 1) {
    const x = from.x + Math.round((by.x * step) / steps);
    const y = from.y + Math.round((by.y * step) / steps);
    await session.xdotool("mousemove", String(x), String(y));
  }
  await held?.();
  await session.xdotool("mouseup", "1");
}

/** The panel centred on the pet as far as the screen's margin of 16 lets it, 10 above or below. */
async function expectPanelBesidePet() {
  const [overlay, panel] = [await geometry("Quobi"), await geometry("Quobi任务")];
  const placement = await tasks.$eval("main", (main) => main.dataset.placement);
  expect(panel.x).toBe(Math.min(Math.max(overlay.x + 56 - 148, 16), 1600 - 16 - 296));
  expect(panel.y).toBe(
    placement === "below" ? overlay.y + 120 + 10 : overlay.y - 10 - panel.height,
  );
  return { overlay, panel };
}

/** Where the panel is from the pet, as the X server has them. */
async function besidePet() {
  const [overlay, panel] = [await geometry("Quobi"), await geometry("Quobi任务")];
  return { x: panel.x - overlay.x, y: panel.y - overlay.y };
}

/** The real windows as the X server shows them, and each page alone in both schemes. */
async function screenshots(name: string) {
  const folder = join(BUILD, "screenshots");
  mkdirSync(folder, { recursive: true });
  for (const scheme of ["light", "dark"] as const) {
    for (const page of [pet, tasks]) {
      await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
    }
    await new Promise((drawn) => setTimeout(drawn, 500));
    const [overlay, panel] = [await geometry("Quobi"), await geometry("Quobi任务")];
    const left = Math.min(overlay.x, panel.x) - 24;
    const top = Math.min(overlay.y, panel.y) - 24;
    const right = Math.max(overlay.x + overlay.width, panel.x + panel.width) + 24;
    const bottom = Math.max(overlay.y + overlay.height, panel.y + panel.height) + 24;
    execFileSync(
      "import",
      [
        "-window",
        "root",
        "-crop",
        `${right - left}x${bottom - top}+${left}+${top}`,
        join(folder, `${name}-screen-${scheme}.png`),
      ],
      { env: { ...process.env, ...session.env } },
    );
    await pet.screenshot({ path: join(folder, `${name}-pet-${scheme}.png`), omitBackground: true });
    await tasks.screenshot({
      path: join(folder, `${name}-panel-${scheme}.png`),
      omitBackground: true,
    });
  }
}

let tasks: Page;

test("a real Codex turn takes the pet through working, success and idle, and the panel lists it", async () => {
  await pet.evaluate(() => {
    const stage = document.querySelector("button[data-state]")!;
    const seen: string[] = [];
    (window as unknown as { labels: string[] }).labels = seen;
    new MutationObserver(() => {
      const label = stage.getAttribute("aria-label")!;
      if (seen.at(-1) !== label) seen.push(label);
    }).observe(stage, { attributes: true, attributeFilter: ["aria-label"] });
  });
  // Long enough for the rollout watcher to see the turn run before it ends.
  setup.service.model.script({ holdMs: 3000 });
  const run = await runCodex(setup.desktop.home, "Say hello.");
  expect(run.exitCode, run.stderr).toBe(0);

  const labels = () => pet.evaluate(() => (window as unknown as { labels: string[] }).labels);
  await expect
    .poll(labels, { timeout: 30_000 })
    .toEqual(["Mokki正在执行任务", "Mokki已完成任务", "Mokki正在陪伴"]);

  tasks = await setup.desktop.windowPage("pet-tasks");
  await waitFor("the task panel on the screen", async () =>
    (await session.visibleWindows()).includes("Quobi任务"),
  );
  const row = () => tasks.$eval("main", (main) => main.innerText);
  await expect.poll(row).toMatch(/任务\s+1\/1/);
  expect(await tasks.$$eval("[aria-label=已完成]", (icons) => icons.length)).toBe(1);
  expect(await tasks.$eval("[role=img]", (meter) => meter.getAttribute("aria-label"))).toBe(
    "已完成 1 项，共 1 项",
  );
  await expectPanelBesidePet();
  await screenshots("pet-after-turn");
});

test("the panel's window takes the height of what it lists, and its buttons work", async () => {
  const item = (index: number, projectName: string, state: string) => ({
    key: `proxy:${index}`,
    title: `第 ${index} 个任务：整理发布说明并核对变更记录`,
    projectName,
    threadHash: null,
    state,
    updatedAtMs: Date.now(),
  });
  const items = [
    item(1, "发布工具", "failure"),
    item(2, "发布工具", "waiting"),
    item(3, "pelmora", "working"),
    item(4, "文档", "working"),
    item(5, "文档", "success"),
  ];
  // What the overlay would submit for five tasks: three rows in two projects, and one more row.
  await pet.evaluate(
    (input) => window.pelmoraHost!.call("update_desktop_pet_task_panel", JSON.stringify({ input })),
    { items, total: 5, completed: 1, expanded: true },
  );
  await expect
    .poll(async () => (await geometry("Quobi任务")).height)
    .toBe(32 * 3 + 20 * 2 + 46 + 4 + 20);
  await expect.poll(() => tasks.$eval("main", (main) => main.innerText)).toContain("另有 2 项任务");
  await screenshots("pet-five-tasks");

  await tasks.click("::-p-text(另有 2 项任务)");
  await expect
    .poll(async () => (await geometry("Quobi任务")).height)
    .toBe(32 * 5 + 20 * 3 + 46 + 8 + 20);
  await expectPanelBesidePet();

  // The toggle goes through the overlay, which submits its own tasks again: the Codex turn's.
  await tasks.click("[aria-label=收起任务面板]");
  await expect.poll(async () => (await geometry("Quobi任务")).height).toBe(42);
  await tasks.click("[aria-label=展开任务面板]");
  await expect.poll(async () => (await geometry("Quobi任务")).height).toBe(32 + 20 + 46);
  expect(await tasks.$eval("main", (main) => main.innerText)).toContain("Say hello.");
});

/** The window manager's states of the window of this title. */
async function states(title: string): Promise<string> {
  const id = (await session.xdotool("search", "--onlyvisible", "--name", `^${title}$`)).trim();
  const env = { ...process.env, ...session.env };
  return execFileSync("xprop", ["-id", id.split("\n")[0]!, "_NET_WM_STATE"], { env }).toString();
}

test("neither pet window has a taskbar button, and each shown again is on the screen, the pet where it was", async () => {
  for (const title of ["Quobi", "Quobi任务"]) {
    const shown = await states(title);
    expect(shown).toContain("_NET_WM_STATE_ABOVE");
    expect(shown).toContain("_NET_WM_STATE_SKIP_TASKBAR");
  }
  const before = await geometry("Quobi");
  await setup.desktop.click("隐藏桌面宠物");
  await waitFor("the pet to go", async () => !(await session.visibleWindows()).includes("Quobi"));
  await setup.desktop.click("显示桌面宠物");
  await waitFor("the pet back", async () => (await session.visibleWindows()).includes("Quobi"));
  // With the task that it still lists beside it.
  await waitFor("the panel back", async () =>
    (await session.visibleWindows()).includes("Quobi任务"),
  );
  expect(await states("Quobi")).toContain("_NET_WM_STATE_SKIP_TASKBAR");
  // Where it was, and where the page and the back end take it to be.
  expect(await geometry("Quobi")).toEqual(before);
  const place = await pet.evaluate(() =>
    window.pelmoraHost!.call("plugin:window|outer_position", "{}"),
  );
  expect(JSON.parse(place.json)).toEqual({ x: before.x, y: before.y });

  // Minimised by the window manager, with no taskbar button to bring it back from there, the pet
  // comes back when it is switched off and on again.
  const id = (await session.xdotool("search", "--onlyvisible", "--name", "^Quobi$")).trim();
  await session.xdotool("windowminimize", "--sync", id.split("\n")[0]!);
  const shown = async () =>
    JSON.parse(
      (await pet.evaluate(() => window.pelmoraHost!.call("desktop_pet_status", "{}"))).json,
    ).visible as boolean;
  await setup.desktop.click("隐藏桌面宠物");
  await expect.poll(shown).toBe(false);
  await setup.desktop.click("显示桌面宠物");
  await waitFor("the pet back on the screen", async () =>
    (await session.visibleWindows()).includes("Quobi"),
  );
  await waitFor("the panel back beside it", async () =>
    (await session.visibleWindows()).includes("Quobi任务"),
  );
  expect(await geometry("Quobi")).toEqual(before);

  // So does the panel, at its next layout.
  const panel = (await session.xdotool("search", "--onlyvisible", "--name", "^Quobi任务$")).trim();
  await session.xdotool("windowminimize", "--sync", panel.split("\n")[0]!);
  await pet.evaluate(() =>
    window.pelmoraHost!.call(
      "set_desktop_pet_task_panel_overflow_expanded",
      JSON.stringify({ expanded: false }),
    ),
  );
  await waitFor("the panel back on the screen", async () =>
    (await session.visibleWindows()).includes("Quobi任务"),
  );
});

test("a drag of the pet or of the panel moves both, and the place survives a restart", async () => {
  const start = await geometry("Quobi");
  // While the button is still down, the panel stands beside the pet where the pet now is, below
  // it once the pet has gone up, and not where the pet was a step before.
  await drag(centre(start), { x: -500, y: -300 }, () =>
    expect.poll(besidePet).toEqual({ x: 56 - 148, y: 120 + 10 }),
  );
  await expect.poll(() => geometry("Quobi")).toMatchObject({ x: start.x - 500, y: start.y - 300 });
  // Moved up by more than the threshold, the panel goes below the pet.
  await expect.poll(() => tasks.$eval("main", (main) => main.dataset.placement)).toBe("below");
  await expect.poll(async () => (await expectPanelBesidePet()).overlay.x).toBe(start.x - 500);
  await expect
    .poll(() => settings()["desktopPet.position"])
    .toEqual({ x: start.x - 500, y: start.y - 300 });

  // By its header, the panel takes the pet along and keeps its side.
  const { panel } = await expectPanelBesidePet();
  await drag({ x: panel.x + 20, y: panel.y + 20 }, { x: 200, y: -100 });
  await expect.poll(() => geometry("Quobi")).toMatchObject({ x: start.x - 300, y: start.y - 400 });
  expect(await tasks.$eval("main", (main) => main.dataset.placement)).toBe("below");
  await expectPanelBesidePet();
  await expect
    .poll(() => settings()["desktopPet.position"])
    .toEqual({ x: start.x - 300, y: start.y - 400 });

  // Opening the finished task: a handler that refuses the address is a failure, and the row says
  // so; one that takes it opens the thread, and the finished task leaves the panel.
  const opener = join(setup.desktop.home.path, "bin/xdg-open");
  const taking = readFileSync(opener, "utf8");
  writeFileSync(opener, "#!/bin/sh\nexit 4\n");
  const row = "[aria-label^='在 ChatGPT 中打开：']";
  await tasks.click(row);
  await expect
    .poll(() => tasks.$eval(row, (button) => button.getAttribute("title")))
    .toBe("无法打开对应的 ChatGPT 会话，请稍后重试。");
  expect(setup.desktop.log).toContain("[desktop_pet] open Codex thread from pet panel: ");
  writeFileSync(opener, taking);
  await tasks.click(row);
  await expect
    .poll(() => setup.desktop.openedUrls.at(-1) ?? "")
    .toMatch(/^codex:\/\/threads\/[\w-]+$/);
  await waitFor(
    "the panel to go",
    async () => !(await session.visibleWindows()).includes("Quobi任务"),
  );

  await setup.desktop.restart();
  await waitFor("the pet back on the screen", async () =>
    (await session.visibleWindows()).includes("Quobi"),
  );
  expect(await geometry("Quobi")).toMatchObject({ x: start.x - 300, y: start.y - 400 });
  pet = await setup.desktop.windowPage("pet");
  tasks = await setup.desktop.windowPage("pet-tasks");
});

test("a pet dragged partly above the screen keeps its panel beside it", async () => {
  const item = {
    key: "proxy:1",
    title: "整理发布说明",
    projectName: "发布工具",
    threadHash: null,
    state: "working",
    updatedAtMs: Date.now(),
  };
  await pet.evaluate(
    (input) => window.pelmoraHost!.call("update_desktop_pet_task_panel", JSON.stringify({ input })),
    { items: [item], total: 1, completed: 0, expanded: true },
  );
  await waitFor("the panel on the screen", async () =>
    (await session.visibleWindows()).includes("Quobi任务"),
  );
  // Held low on the pet and taken to the top, the pet's centre is above the screen, so each move
  // lays the panel out anew; it goes below the pet, and back inside the screen on release.
  const start = await geometry("Quobi");
  const from = { x: start.x + 56, y: start.y + 110 };
  await drag(from, { x: 0, y: 5 - from.y }, async () => {
    await expect.poll(async () => (await geometry("Quobi")).y).toBe(start.y + 5 - from.y);
    await expect.poll(besidePet).toEqual({ x: 56 - 148, y: 120 + 10 });
  });
  await expect.poll(() => geometry("Quobi")).toMatchObject({ x: start.x, y: 0 });
  await expect.poll(besidePet).toEqual({ x: 56 - 148, y: 120 + 10 });
});

describe("refusals", () => {
  const call = (page: Page, command: string, args: object = {}) =>
    page.evaluate(
      (name, text) => window.pelmoraHost!.call(name, text),
      command,
      JSON.stringify(args),
    );

  test.each([
    ["plugin:store|get", { path: "settings.json", key: "desktopPet.enabled" }],
    ["plugin:store|set", { path: "settings.json", key: "desktopPet.enabled", value: true }],
    ["plugin:process|exit", { code: 0 }],
    ["plugin:opener|open_url", { url: "https://example.com" }],
    ["plugin:window|set_size", { width: 800, height: 600 }],
  ])("a pet window may not call %s", async (command, args) => {
    for (const page of [pet, tasks]) {
      expect(await call(page, command, args)).toEqual({
        ok: false,
        json: JSON.stringify(`Command ${command} not allowed by ACL`),
      });
    }
  });

  test("but the back end's commands and the pointer's position it may", async () => {
    expect((await call(pet, "desktop_pet_status")).json).toBe('{"enabled":true,"visible":true}');
    expect((await call(tasks, "codex_proxy_status")).ok).toBe(true);
    expect((await call(pet, "plugin:window|cursor_position")).ok).toBe(true);
  });

  test("so an error in a pet window reaches the service", async () => {
    await tasks.evaluate(() => {
      const error = new Error("the task panel failed");
      window.dispatchEvent(new ErrorEvent("error", { message: error.message, error }));
    });
    const reports = () =>
      setup.service
        .requestsTo("/api/log/client")
        .map((request) => JSON.parse(request.body.toString()) as { message: string });
    await expect
      .poll(reports)
      .toContainEqual(
        expect.objectContaining({ kind: "runtime", message: "the task panel failed" }),
      );
  });
});

test("closing the pet from the desktop switches it off, also for the next start", async () => {
  const id = (await session.xdotool("search", "--onlyvisible", "--name", "^Quobi$")).trim();
  await session.xdotool("windowactivate", "--sync", id);
  await session.xdotool("key", "--clearmodifiers", "alt+F4");
  await waitFor("the pet to go", async () => !(await session.visibleWindows()).includes("Quobi"));
  await expect.poll(() => settings()["desktopPet.enabled"]).toBe(false);

  // The main window hears of it once it has the focus again.
  const main = (await session.xdotool("search", "--onlyvisible", "--name", "^Pelmora$")).trim();
  await session.xdotool("windowactivate", "--sync", main);
  await setup.desktop.find("显示桌面宠物");

  await setup.desktop.restart();
  await setup.desktop.find("显示桌面宠物");
  expect(await session.visibleWindows()).not.toContain("Quobi");
});
