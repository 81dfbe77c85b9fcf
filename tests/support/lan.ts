// A local network of two network namespaces, the desktop's and the phone's, joined by a veth
// pair with private addresses, and a Codex home with one thread to send across it.
import { execFileSync } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  cpSync,
  existsSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { CODEX } from "./codex";
import { BUILD, Desktop } from "./desktop";
import type { Home } from "./home";

const BRIDGE = fileURLToPath(new URL("socket-bridge.mjs", import.meta.url));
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

/** What the QR code of a transfer session tells the phone. */
export interface TransferQrPayload {
  endpoints: string[];
  kind: string;
  password: string;
  token: string;
}

/**
 * The program, started inside the desktop's namespace; its debugging port is carried out to this
 * namespace's loopback through a Unix socket, so that the test can drive the window. The bridges
 * that carry it are ended by `stopBridges`.
 */
export function namespacedExecutable(home: Home, ns: LocalNetwork): string {
  const script = join(home.path, "pelmora-in-namespace");
  writeFileSync(
    script,
    `#!/bin/sh
port=$QTWEBENGINE_REMOTE_DEBUGGING
socket="$HOME/devtools.sock"
ip netns exec ${ns.desktop} node ${BRIDGE} unix-to-tcp "$socket" "$port" &
echo $! >> "$HOME/bridges"
node ${BRIDGE} tcp-to-unix "$port" "$socket" &
echo $! >> "$HOME/bridges"
exec ip netns exec ${ns.desktop} ${join(BUILD, "dev/bin/pelmora")} "$@"
`,
  );
  chmodSync(script, 0o755);
  return script;
}

/**
 * The desktop started in its namespace with the real Codex on its PATH, and signed in as far as
 * the page can tell: the service itself is out of reach there.
 */
export async function startSignedInInNamespace(home: Home, ns: LocalNetwork): Promise<Desktop> {
  const desktop = await Desktop.start({
    home,
    executable: namespacedExecutable(home, ns),
    env: { PATH: `${join(CODEX, "..")}:${home.env.PATH}` },
  });
  await desktop.page.evaluate(() => {
    localStorage.setItem(
      "pelmora.session",
      JSON.stringify({ token: "t", user: { id: "acct-1", phone: "1" } }),
    );
  });
  await desktop.page.reload();
  await desktop.waitForText("更多功能");
  return desktop;
}

/** Ends the bridges that the program of `namespacedExecutable` started, by their ids. */
export function stopBridges(home: Home): void {
  const bridges = join(home.path, "bridges");
  const pids = existsSync(bridges) ? readFileSync(bridges, "utf8").split("\n") : [];
  for (const pid of pids.filter(Boolean)) {
    try {
      process.kill(Number(pid));
    } catch {
      // Gone already.
    }
  }
}

/**
 * What the phone does with a chat it keeps: opens the package with the password of the session
 * that sent it, and seals it again with the password of the session that receives it. `age` reads
 * a passphrase only from a terminal, so it gets one of its own.
 */
export function reseal(file: string, from: string, to: string): string {
  const plain = `${file}.tar`;
  const resealed = `${file}.resealed`;
  const age = (input: string, command: string, env: Record<string, string>) =>
    execFileSync("sh", ["-c", `printf '%s\\n' ${input} | script -qec '${command}' /dev/null`], {
      env: { ...process.env, ...env },
      stdio: ["ignore", "ignore", "inherit"],
    });
  age('"$PW"', 'age -d -o "$OUT" "$IN"', { PW: from, IN: file, OUT: plain });
  age('"$PW" "$PW"', 'age -p -o "$OUT" "$IN"', { PW: to, IN: plain, OUT: resealed });
  return resealed;
}

/** The QR code that the window shows, read from a screenshot as a phone's camera would. */
export async function scanQrCode(desktop: Desktop, name: string): Promise<TransferQrPayload> {
  await desktop.waitForText("分钟内有效");
  const shot = await desktop.screenshot(name);
  return JSON.parse(run("zbarimg", "--raw", "-q", shot).trim()) as TransferQrPayload;
}
