// A local network of two network namespaces, the desktop's and the phone's, joined by a veth
// pair with private addresses, and a Codex home with one thread to send across it.
import { execFileSync } from "node:child_process";
import { copyFileSync, cpSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import type { Home } from "./home";

const FIXTURE = new URL("../../src/features/codex/sessions/testdata/home/", import.meta.url);

const run = (program: string, ...args: string[]) =>
  execFileSync(program, args, { encoding: "utf8" });

export class LocalNetwork {
  /** The namespaces' names. */
  readonly desktop: string;
  readonly phone: string;

  constructor(
    readonly desktopIp: string,
    readonly phoneIp: string,
  ) {
    const tag = `pm${process.pid % 100000}${Math.floor(Math.random() * 1000)}`;
    this.desktop = `${tag}d`;
    this.phone = `${tag}p`;
    for (const name of [this.desktop, this.phone]) {
      run("ip", "netns", "add", name);
      run("ip", "-n", name, "link", "set", "lo", "up");
    }
    run(
      "ip",
      ...["-n", this.desktop, "link", "add", "wlan0", "type", "veth"],
      ...["peer", "name", "wlan0", "netns", this.phone],
    );
    for (const [name, address] of [
      [this.desktop, desktopIp],
      [this.phone, phoneIp],
    ] as const) {
      run("ip", "-n", name, "addr", "add", `${address}/24`, "dev", "wlan0");
      run("ip", "-n", name, "link", "set", "wlan0", "up");
    }
  }

  /** The phone's side: curl in its namespace. Answers the status line's code and the body. */
  curl(...args: string[]): { status: number; body: Buffer } {
    const output = execFileSync("ip", [
      ...["netns", "exec", this.phone],
      ...["curl", "-sS", "--max-time", "30", "-w", "\n%{http_code}", ...args],
    ]);
    const cut = output.lastIndexOf("\n");
    return { status: Number(output.subarray(cut + 1).toString()), body: output.subarray(0, cut) };
  }

  remove(): void {
    for (const name of [this.desktop, this.phone]) run("ip", "netns", "delete", name);
  }
}

/**
 * The fixture's Codex home in `home`, its paths pointing there and its picture in the project.
 * Gives the visible thread's id; the sidebar's state is the caller's to write.
 */
export function transferFixture(home: Home): { thread: string; database: string } {
  cpSync(FIXTURE, home.codexHome, { recursive: true });
  rmSync(join(home.codexHome, "ORIGIN"));
  const [origin] = readFileSync(new URL("ORIGIN", FIXTURE), "utf8").split("\n");
  const database = join(home.codexHome, "state_5.sqlite");
  run(
    "sqlite3",
    database,
    `update threads set rollout_path = replace(rollout_path, '${origin}', '${home.codexHome}')`,
  );
  copyFileSync(new URL("chart.png", FIXTURE), join(home.project, "chart.png"));
  const thread = run(
    "sqlite3",
    database,
    "select id from threads where source = 'vscode' and archived = 0",
  ).trim();
  return { thread, database };
}
