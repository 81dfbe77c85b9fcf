// A Linux desktop of the test's own, for what the page cannot see: an X server with a window
// manager, and a private bus on which tools/desktop_session plays the desktop's services.
//
//   const session = await DesktopSession.start();
//   const desktop = await Desktop.start({ env: session.env });
import { type ChildProcess, execFile, spawn } from "node:child_process";
import { once } from "node:events";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";
import { BUILD, waitFor } from "./desktop";
import { Home } from "./home";

/** What the desktop's services were asked. */
export type Report =
  | { kind: "ready" }
  | { kind: "notification"; id: number; application: string; title: string; body: string }
  | { kind: "unanswered" }
  | { kind: "tray"; service: string }
  | { kind: "revealed"; urls: string[] }
  | { kind: "inhibited"; what: string }
  | { kind: "released"; what: string };

export interface TrayItem {
  id: number;
  /** Empty for a separator. */
  text: string;
  enabled: boolean;
  checked: boolean;
  items: TrayItem[];
}

type MenuNode = [id: number, Record<string, { data: unknown }>, { data: MenuNode }[]];

/** Names no service folders, so the bus never starts a program of the real desktop. */
const busConfiguration = (folder: string) => `<busconfig>
  <listen>unix:dir=${folder}</listen>
  <policy context="default">
    <allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>`;

/** A menu label as the desktop shows it: "__" is an underscore, and a lone "_" marks a mnemonic. */
const shownLabel = (label: string) => label.replace(/__?/g, (mark) => (mark === "__" ? "_" : ""));

function toTrayItem([id, properties, children]: MenuNode): TrayItem {
  return {
    id,
    text: shownLabel(String(properties.label?.data ?? "")),
    enabled: properties.enabled?.data !== false,
    checked: properties["toggle-state"]?.data === 1,
    items: children.map((child) => toTrayItem(child.data)),
  };
}

export class DesktopSession {
  /** Puts a program on this desktop. */
  readonly env: Record<string, string> = {};

  readonly #home = Home.temporary();
  readonly #processes: ChildProcess[] = [];
  #reportLines: string[] = [];

  /** With `trayHostLater`, the desktop's tray comes only with `startTrayHost`. */
  static async start(options: { trayHostLater?: boolean } = {}): Promise<DesktopSession> {
    const session = new DesktopSession();
    try {
      await session.#startScreen();
      await session.#startBus(options.trayHostLater ? ["--tray-host-later"] : []);
    } catch (error) {
      await session.dispose();
      throw error;
    }
    return session;
  }

  async dispose(): Promise<void> {
    for (const child of this.#processes.toReversed()) {
      if (child.kill()) await once(child, "exit");
    }
    this.#home.remove();
  }

  /** Oldest first. */
  reports<Kind extends Report["kind"]>(kind: Kind): Extract<Report, { kind: Kind }>[] {
    const all = this.#reportLines.map((line) => JSON.parse(line) as Report);
    return all.filter((report): report is Extract<Report, { kind: Kind }> => report.kind === kind);
  }

  /** The titles of the windows on the screen. */
  async visibleWindows(): Promise<string[]> {
    const search = ["search", "--onlyvisible", "--classname", "pelmora", "getwindowname", "%@"];
    // xdotool fails when it finds nothing.
    const titles = await this.xdotool(...search).catch(() => "");
    return titles.split("\n").filter(Boolean);
  }

  /** Acts as the user, with the real keyboard and mouse. */
  xdotool(...args: string[]): Promise<string> {
    return this.#run("xdotool", args);
  }

  /** Waits until the window with this title has the keyboard. */
  async waitForFocus(title: string): Promise<void> {
    const focused = () => this.xdotool("getactivewindow", "getwindowname").catch(() => "");
    await waitFor(`the window "${title}"`, async () => (await focused()).trim() === title);
  }

  /** The menu of the newest tray icon, as the desktop sees it. */
  async trayMenu(): Promise<TrayItem[]> {
    const reply = await this.#callMenu("GetLayout", "iias", "0", "-1", "0");
    const [, root] = (JSON.parse(reply) as { data: [number, MenuNode] }).data;
    return toTrayItem(root).items;
  }

  async chooseInTray(text: string): Promise<void> {
    const items = (await this.trayMenu()).flatMap((item) => [item, ...item.items]);
    const item = items.find((candidate) => candidate.text === text);
    if (!item) throw new Error(`The tray menu has no item "${text}"`);
    await this.#callMenu("Event", "isvu", String(item.id), "clicked", "s", "", "0");
  }

  async clickNotification(id: number): Promise<void> {
    const name = "org.freedesktop.Notifications";
    await this.#call(name, "/org/freedesktop/Notifications", name, "Click", "u", String(id));
  }

  /** The notification daemon starts again: its ids begin anew. */
  async restartNotifications(): Promise<void> {
    const name = "org.freedesktop.Notifications";
    await this.#call(name, "/org/freedesktop/Notifications", name, "Restart");
  }

  /** The notification daemon hangs: it answers no call any more. */
  async hangNotifications(): Promise<void> {
    const name = "org.freedesktop.Notifications";
    await this.#call(name, "/org/freedesktop/Notifications", name, "Hang");
  }

  async #startScreen(): Promise<void> {
    const lines = this.#spawn("Xvfb", [
      "-displayfd",
      "1",
      "-screen",
      "0",
      "1600x1000x24",
      "-noreset",
    ]);
    this.env.DISPLAY = `:${await waitFor("the X server", () => lines[0])}`;
    const started = this.#spawn("openbox", ["--startup", "echo started"]);
    await waitFor("the window manager", () => started.includes("started"));
  }

  /** The desktop's panel, with its tray, comes up. */
  async startTrayHost(): Promise<void> {
    const name = "org.freedesktop.Notifications";
    await this.#call(name, "/TestSession", "org.pelmora.TestSession", "StartTrayHost");
  }

  async #startBus(args: string[]): Promise<void> {
    const configuration = join(this.#home.path, "bus.conf");
    writeFileSync(configuration, busConfiguration(this.#home.path));
    const lines = this.#spawn("dbus-daemon", [`--config-file=${configuration}`, "--print-address"]);
    const address = await waitFor("the bus", () => lines[0]);
    this.env.DBUS_SESSION_BUS_ADDRESS = this.env.DBUS_SYSTEM_BUS_ADDRESS = address;
    this.#reportLines = this.#spawn(join(BUILD, "dev/bin/desktop-session"), args);
    await waitFor("the desktop's services", () => this.reports("ready")[0]);
  }

  /** Gives the lines of the program's output, in a list that grows. */
  #spawn(program: string, args: string[]): string[] {
    const env = { ...this.#home.env, ...this.env };
    const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "ignore"] });
    this.#processes.push(child);
    const lines: string[] = [];
    createInterface(child.stdout).on("line", (line) => lines.push(line));
    return lines;
  }

  async #run(program: string, args: string[]): Promise<string> {
    const env = { ...this.#home.env, ...this.env };
    return (await promisify(execFile)(program, args, { env })).stdout;
  }

  #call(...args: string[]): Promise<string> {
    return this.#run("busctl", ["--user", "--json=short", "call", "--", ...args]);
  }

  async #callMenu(...args: string[]): Promise<string> {
    const { service } = await waitFor("a tray icon", () => this.reports("tray").at(-1));
    return this.#call(service, "/MenuBar", "com.canonical.dbusmenu", ...args);
  }
}
