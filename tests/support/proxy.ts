// A real HTTP proxy, tinyproxy, on a loopback port. Names given to it resolve to the loopback
// address inside its own mount namespace only, so a client that reaches one went through it.
import { type ChildProcess, spawn } from "node:child_process";
import { once } from "node:events";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { freePort, listensOn, waitFor } from "./desktop";

export class RealProxy {
  private constructor(
    readonly port: number,
    private readonly child: ChildProcess,
  ) {}

  /**
   * The port is free when it is chosen, but another program may take it before the proxy binds
   * it; then the proxy ends and is started again on another, and a listener that is not the
   * proxy's own is never taken for it.
   */
  static async start(folder: string, ownNames: string[] = []): Promise<RealProxy> {
    for (let attempt = 1; ; attempt += 1) {
      const proxy = await RealProxy.#launch(folder, ownNames);
      if (proxy) return proxy;
      if (attempt === 3) throw new Error("tinyproxy ended three times before it listened");
    }
  }

  static async #launch(folder: string, ownNames: string[]): Promise<RealProxy | undefined> {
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
    await once(child, "spawn");
    const outcome = await waitFor("the proxy", () => {
      if (child.exitCode !== null || child.signalCode) return "ended";
      return listensOn(child.pid!, port) ? "listening" : undefined;
    });
    return outcome === "listening" ? new RealProxy(port, child) : undefined;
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
