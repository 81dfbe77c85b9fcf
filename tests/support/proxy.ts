// A real HTTP proxy, tinyproxy, on a loopback port. Names given to it resolve to the loopback
// address inside its own mount namespace only, so a client that reaches one went through it.
import { type ChildProcess, spawn } from "node:child_process";
import { once } from "node:events";
import { readFileSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { freePort, waitFor } from "./desktop";

const canConnect = (port: number) =>
  new Promise<boolean>((resolve) => {
    const socket = connect(port, "127.0.0.1")
      .once("connect", () => resolve(true))
      .once("error", () => resolve(false));
    socket.unref();
    setTimeout(() => socket.destroy(), 1000).unref();
  });

export class RealProxy {
  private constructor(
    readonly port: number,
    private readonly child: ChildProcess,
  ) {}

  static async start(folder: string, ownNames: string[] = []): Promise<RealProxy> {
    const port = await freePort();
    const config = join(folder, "tinyproxy.conf");
    writeFileSync(config, `Listen 127.0.0.1\nPort ${port}\n`);
    const hosts = join(folder, "hosts");
    const own = ownNames.map((name) => `127.0.0.1 ${name}\n`).join("");
    writeFileSync(hosts, `${readFileSync("/etc/hosts", "utf8")}\n${own}`);
    const child = spawn(
      "unshare",
      [
        "--mount",
        "--",
        "sh",
        "-c",
        'mount --bind "$0" /etc/hosts && exec "$@"',
        hosts,
        "tinyproxy",
        "-d",
        "-c",
        config,
      ],
      { stdio: "ignore" },
    );
    await waitFor("the proxy", () => canConnect(port));
    return new RealProxy(port, child);
  }

  get url(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null) return;
    const exited = once(this.child, "exit");
    this.child.kill();
    await exited;
  }
}
