// Starts the real `pelmora` of the dev preset in a home of its own and drives its main window.
//
//   const desktop = await Desktop.start({ product: { ... } });
//   await desktop.click("登录");
//   await desktop.screenshots("sign-in");   // build/screenshots/sign-in-{light,dark}.png
//   await desktop.dispose();
//
// With PELMORA_UI set to the output folder of `vite build`, the window shows that UI, so a change
// to the UI needs no new executable. PELMORA_EXECUTABLE names another executable to test.
import { type ChildProcess, spawn } from "node:child_process";
import { once } from "node:events";
import {
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  writeFileSync,
} from "node:fs";
import { type AddressInfo, createServer } from "node:net";
import { join, resolve } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import puppeteer, { type Browser, type ElementHandle, type Page } from "puppeteer-core";
import type {} from "../../ui/src/frame/bridge/host";
import { Home } from "./home";

export const BUILD = fileURLToPath(new URL("../../build", import.meta.url));
const EXECUTABLE = process.env.PELMORA_EXECUTABLE ?? join(BUILD, "dev/bin/pelmora");

const PATIENCE_MS = 60_000;
const SCREEN = { name: "screen", x: 0, y: 0, width: 1600, height: 1000 };

export interface DesktopOptions {
  /** By default a temporary one, which `dispose` removes. */
  home?: Home;
  /** Laid over the product settings of `config/`. */
  product?: object;
  args?: string[];
  /** Added to the environment. Without a DISPLAY here, the window is offscreen. */
  env?: Record<string, string>;
  /** Another executable to start, such as a copy that may replace itself. */
  executable?: string;
}

/** Waits until `find` gives something. */
export async function waitFor<T>(
  what: string,
  find: () => T | Promise<T>,
): Promise<NonNullable<T>> {
  for (const deadline = Date.now() + PATIENCE_MS; Date.now() < deadline; await delay(25)) {
    const found = await find();
    if (found) return found;
  }
  throw new Error(`Gave up waiting for ${what}`);
}

export async function freePort(): Promise<number> {
  const server = createServer().listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address() as AddressInfo;
  await once(server.close(), "close");
  return port;
}

/**
 * Whether `pid` holds a socket that listens on `port`, at any local address, as the kernel lists
 * it. A port chosen free may be taken by another program before the one meant for it binds it.
 */
export function listensOn(pid: number, port: number): boolean {
  const hex = `:${port.toString(16).toUpperCase().padStart(4, "0")}`;
  const inodes = ["/proc/net/tcp", "/proc/net/tcp6"]
    .flatMap((table) => readFileSync(table, "utf8").split("\n"))
    .map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields[1]?.endsWith(hex) && fields[3] === "0A")
    .map((fields) => `socket:[${fields[9]}]`);
  if (inodes.length === 0) return false;
  try {
    const folder = `/proc/${pid}/fd`;
    return readdirSync(folder).some((fd) => {
      try {
        return inodes.includes(readlinkSync(join(folder, fd)));
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

/** Fills `home` with what keeps the application inside it, and gives its environment. */
export function desktopEnvironment(home: Home, options: DesktopOptions = {}): NodeJS.ProcessEnv {
  const write = (name: string, text: string, mode?: number) => {
    writeFileSync(join(home.path, name), text, { mode });
    return join(home.path, name);
  };
  mkdirSync(join(home.path, "bin"), { recursive: true });
  write("bin/xdg-open", '#!/bin/sh\nprintf "%s\\n" "$1" >> "$HOME/opened"\n', 0o755);
  const screens = write("screens.json", JSON.stringify({ screens: [SCREEN] }));
  return {
    ...home.env,
    PATH: `${join(home.path, "bin")}:${home.env.PATH}`,
    TMPDIR: home.path,
    XDG_RUNTIME_DIR: home.path,
    RES_OPTIONS: "attempts:0", // No name is asked of a DNS server.
    DBUS_SESSION_BUS_ADDRESS: "disabled:",
    DBUS_SYSTEM_BUS_ADDRESS: "disabled:",
    QT_QPA_PLATFORM: options.env?.DISPLAY ? "xcb" : `offscreen:configfile=${screens}`,
    QT_QUICK_BACKEND: "software",
    QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu",
    // Chromium's sandbox does not start for root.
    ...(process.getuid?.() === 0 && { QTWEBENGINE_DISABLE_SANDBOX: "1" }),
    // Tests run side by side, so each gateway takes a port from the system.
    PELMORA_PRODUCT_FILE: write(
      "product.json",
      JSON.stringify({ gatewayPort: 0, ...options.product }),
    ),
    ...(process.env.PELMORA_UI && { PELMORA_UI: resolve(process.env.PELMORA_UI) }),
    ...options.env,
  };
}

export class Desktop {
  readonly home: Home;
  /** The main window's page. `restart` replaces it. */
  page!: Page;
  process!: ChildProcess;
  /** The application's standard error so far. */
  log = "";
  /** What the page has thrown and nobody caught, since the test attached to it. */
  readonly pageErrors: string[] = [];

  #browser?: Browser;
  #exited!: Promise<unknown>;
  #debuggingPort = 0;

  static async start(options: DesktopOptions = {}): Promise<Desktop> {
    const desktop = new Desktop(options);
    try {
      await desktop.#launch();
    } catch (error) {
      await desktop.dispose();
      throw error;
    }
    return desktop;
  }

  private constructor(private readonly options: DesktopOptions) {
    this.home = options.home ?? Home.temporary();
  }

  /** Where the store files and the back end's state files lie. */
  get dataFolder(): string {
    const settings = new URL("../../config/development.json", import.meta.url);
    const { identifier } = JSON.parse(readFileSync(settings, "utf8")) as { identifier: string };
    return join(this.home.path, ".local/share", identifier);
  }

  /** What was handed to the system's browser, oldest first. */
  get openedUrls(): string[] {
    const file = join(this.home.path, "opened");
    return existsSync(file) ? readFileSync(file, "utf8").split("\n").slice(0, -1) : [];
  }

  /** Every process that runs in this home: the application and all that it has started. */
  processIds(): number[] {
    const livesHere = (id: string) => {
      try {
        return readFileSync(`/proc/${id}/environ`, "utf8").includes(`HOME=${this.home.path}\0`);
      } catch {
        return false; // Gone by now, or somebody else's.
      }
    };
    return readdirSync("/proc")
      .filter((name) => /^\d+$/.test(name) && livesHere(name))
      .map(Number);
  }

  /** Calls a command as the page does. Rejects with the command's failure value. */
  async invoke<T = unknown>(command: string, args: object = {}): Promise<T> {
    const { ok, json } = await this.page.evaluate(
      (name, text) => window.pelmoraHost!.call(name, text),
      command,
      JSON.stringify(args),
    );
    if (!ok) throw JSON.parse(json);
    return JSON.parse(json) as T;
  }

  /** Records `event` from now until the page reloads. The function gives the payloads so far. */
  async record<T = unknown>(event: string): Promise<() => Promise<T[]>> {
    const payloads = await this.page.evaluateHandle((name) => {
      const seen: unknown[] = [];
      window.pelmoraHost!.subscribe(name, (json) => seen.push(JSON.parse(json)));
      return seen;
    }, event);
    return () => payloads.jsonValue() as Promise<T[]>;
  }

  /** All the text that the window shows. */
  text(): Promise<string> {
    return this.page.evaluate(() => document.body.innerText);
  }

  async waitForText(text: string): Promise<void> {
    await this.#waitFor(`the text "${text}"`, async () => (await this.text()).includes(text));
  }

  /**
   * Waits for the control that a user would call `name`: by its text, label, placeholder or title.
   * A whole match wins over a part. Controls that are disabled or behind a dialog do not count.
   */
  find(name: string): Promise<ElementHandle<Element>> {
    return this.#waitFor(`a control called "${name}"`, async () => {
      const handle = await this.page.evaluateHandle(`(${FIND_CONTROL})(${JSON.stringify(name)})`);
      return handle.asElement() as ElementHandle<Element> | null;
    });
  }

  async click(name: string): Promise<void> {
    const control = await this.find(name);
    await control.evaluate((element) => {
      element.scrollIntoView({ block: "nearest" });
      // A floating notice at the edge may lie over it, as over a user's pointer: then the user
      // scrolls it to the middle.
      const { left, top, width, height } = element.getBoundingClientRect();
      const hit = document.elementFromPoint(left + width / 2, top + height / 2);
      if (hit && !element.contains(hit)) element.scrollIntoView({ block: "center" });
    });
    await this.#settle();
    await control.click();
  }

  /** From the first start, signs in with a phone number and its code, until the service runs. */
  async signInFromFirstStart(phone: string, code: string): Promise<void> {
    await this.click("开始使用");
    await this.fill("手机号", phone);
    await this.click("获取验证码");
    await this.fill("验证码", code);
    await this.click("继续");
    await this.waitForText("运行中 · 运行详情");
  }

  /** Replaces the text of the field called `name`. */
  async fill(name: string, text: string): Promise<void> {
    const field = await this.find(name);
    await field.evaluate((input) => {
      (input as HTMLInputElement).focus();
      (input as HTMLInputElement).select();
    });
    await (text ? this.page.keyboard.sendCharacter(text) : this.page.keyboard.press("Delete"));
  }

  /** What the system's colour scheme is, as far as the page can tell. */
  async setColorScheme(value: "light" | "dark"): Promise<void> {
    await this.page.emulateMediaFeatures([{ name: "prefers-color-scheme", value }]);
  }

  /** Writes build/screenshots/<name>.png and gives its path. */
  async screenshot(name: string): Promise<string> {
    const path = `${join(BUILD, "screenshots", name)}.png` as const;
    mkdirSync(join(path, ".."), { recursive: true });
    await this.#settle();
    await this.page.screenshot({ path, captureBeyondViewport: false });
    return path;
  }

  /** Takes <name>-dark.png and <name>-light.png. */
  async screenshots(name: string): Promise<void> {
    for (const scheme of ["dark", "light"] as const) {
      await this.setColorScheme(scheme);
      await this.screenshot(`${name}-${scheme}`);
    }
  }

  /** Launches the program again beside the running one, and gives that process's exit status. */
  async launchSecond(): Promise<number | null> {
    const env = desktopEnvironment(this.home, this.options);
    const second = spawn(this.options.executable ?? EXECUTABLE, {
      env,
      stdio: "ignore",
      timeout: PATIENCE_MS,
    });
    await once(second, "exit");
    return second.exitCode;
  }

  /** Waits until the process has ended, and gives its exit status: null after a signal. */
  async exited(): Promise<number | null> {
    const killer = setTimeout(() => this.process.kill("SIGKILL"), PATIENCE_MS);
    await this.#exited;
    clearTimeout(killer);
    await this.#browser?.disconnect();
    return this.process.exitCode;
  }

  /** Exits in order, as the tray's quit item does. Fails unless the exit is clean. */
  async stop(): Promise<void> {
    this.invoke("plugin:process|exit").catch(() => {}); // The answer races with the exit.
    const status = await this.exited();
    if (status !== 0) throw new Error(`The application ended with ${status}:\n${this.log}`);
  }

  /** Ends the process at once, as a crash would. */
  async kill(): Promise<void> {
    this.process.kill("SIGKILL");
    await this.exited();
  }

  /** Stops the application if it still runs, and starts it again in the same home. */
  async restart(): Promise<void> {
    if (this.#running) await this.stop();
    await this.#launch();
  }

  /** For the end of a test: stops the application and removes a temporary home. */
  async dispose(): Promise<void> {
    try {
      if (this.#running) await (this.page ? this.stop() : this.kill());
    } finally {
      if (!this.options.home) this.home.remove();
    }
  }

  /** Connects to the process that has the debugging port now: after it has restarted itself. */
  async attach(): Promise<void> {
    await this.#browser?.disconnect();
    const browserURL = `http://127.0.0.1:${this.#debuggingPort}`;
    const browser = await this.#waitFor("the debugging port", () =>
      puppeteer.connect({ browserURL, defaultViewport: null }).catch(() => undefined),
    );
    this.#browser = browser;
    const target = await browser.waitForTarget((found) => found.url().endsWith("/index.html"), {
      timeout: PATIENCE_MS,
    });
    this.page = await target.asPage();
    this.page.setDefaultTimeout(PATIENCE_MS);
    this.page.on("pageerror", (error) => this.pageErrors.push(String(error)));
    await this.page.waitForFunction(
      () => location.pathname === "/index.html" && document.readyState === "complete",
      {
        polling: 25,
      },
    );
  }

  /** The page of another window, such as "pet" for the one of "index.html?window=pet". */
  async windowPage(role: string): Promise<Page> {
    const target = await this.#browser!.waitForTarget(
      (found) => found.url().endsWith(`/index.html?window=${role}`),
      { timeout: PATIENCE_MS },
    );
    const page = await target.asPage();
    page.setDefaultTimeout(PATIENCE_MS);
    page.on("pageerror", (error) => this.pageErrors.push(String(error)));
    await page.waitForFunction(() => document.readyState === "complete", { polling: 25 });
    return page;
  }

  get #running(): boolean {
    return (
      this.process?.pid !== undefined && this.process.exitCode === null && !this.process.signalCode
    );
  }

  async #launch(): Promise<void> {
    const logStart = this.log.length;
    this.#debuggingPort = await freePort();
    this.process = spawn(this.options.executable ?? EXECUTABLE, this.options.args ?? [], {
      env: {
        ...desktopEnvironment(this.home, this.options),
        QTWEBENGINE_REMOTE_DEBUGGING: String(this.#debuggingPort),
      },
      stdio: ["ignore", "ignore", "pipe"],
    });
    this.process.stderr!.setEncoding("utf8").on("data", (text: string) => (this.log += text));
    await once(this.process, "spawn");
    this.#exited = once(this.process, "exit");

    // Someone else may have taken the port meanwhile, and it may be another test's application.
    const [outcome] = await this.#waitFor("the start", () =>
      /DevTools listening|Cannot start http server/.exec(this.log.slice(logStart)),
    );
    if (outcome === "DevTools listening") return this.attach();
    await this.kill();
    return this.#launch();
  }

  /** Adds the application's log to a time-out, since that mostly holds the reason. */
  #waitFor<T>(what: string, find: () => T | Promise<T>): Promise<NonNullable<T>> {
    return waitFor(what, find).catch((error: Error) => {
      throw new Error(`${error.message}\n${this.log}`);
    });
  }

  /** Lets the page draw, and its transitions and finite animations end. */
  async #settle(): Promise<void> {
    await this.page.evaluate(async () => {
      await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
      const finite = document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity);
      await Promise.allSettled(finite.map((animation) => animation.finished));
    });
  }
}

/** Runs in the page. It is text because compilers put helpers of their own into named functions. */
const FIND_CONTROL = `(name) => {
  const controls = [...document.querySelectorAll(
    "button, a, input, textarea, select, summary, [role^=menuitem], [role=option], [role=tab], [role=button]",
  )].filter((control) =>
    control.getClientRects().length > 0 &&
    !control.matches(":disabled, [aria-disabled=true]") &&
    !control.closest("[aria-hidden=true], [inert]"));
  const namesOf = (control) => [
    control.innerText,
    ...["aria-label", "placeholder", "title"].map((key) => control.getAttribute(key)),
    ...[...(control.labels ?? [])].map((label) => label.innerText),
    document.getElementById(control.getAttribute("aria-labelledby"))?.innerText,
  ].filter(Boolean).map((text) => text.trim());
  return controls.find((control) => namesOf(control).includes(name)) ??
    controls.find((control) => namesOf(control).some((text) => text.includes(name)));
}`;
