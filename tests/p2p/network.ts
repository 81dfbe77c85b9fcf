// Networks of namespaces for the link's tests: desktop, NAT, bridge, NAT, phone. Every address
// lies inside the namespaces made here, and `remove` takes them all down again.

import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { once } from "node:events";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export const BIN = fileURLToPath(new URL("../../build/dev/bin/", import.meta.url));

export const BRIDGE_IP = "198.18.0.1";
export const NAT_A_WAN = "198.18.0.2";
export const NAT_B_WAN = "198.18.0.3";
export const DESKTOP_IP = "10.1.0.2";
export const PHONE_IP = "10.2.0.2";

export type Nat = "masquerade" | "fully-random";

function run([program, ...args]: [string, ...string[]]): string {
  return execFileSync(program, args, { encoding: "utf8" });
}

/** Runs `nft` with a ruleset on standard input. */
function nft(ns: string, rules: string): void {
  execFileSync("ip", ["netns", "exec", ns, "nft", "-f", "-"], { input: rules });
}

/** The UDP port on which the process `pid` (the back end's node) listens. */
export function nodePort(pid: number): number {
  const lines = execFileSync("ss", ["-Hulnp"], { encoding: "utf8" }).split("\n");
  const line = lines.find((text) => text.includes(`pid=${pid},`));
  if (!line) throw new Error("the node listens nowhere");
  return Number(/:(\d+)\s/.exec(line)![1]);
}

export class Network {
  readonly ns: { desktop: string; natA: string; bridge: string; natB: string; phone: string };
  readonly #children: ChildProcess[] = [];

  constructor(nat: Nat) {
    const tag = `pm${process.pid % 100000}${Math.floor(Math.random() * 1000)}`;
    this.ns = {
      desktop: `${tag}d`,
      natA: `${tag}a`,
      bridge: `${tag}w`,
      natB: `${tag}b`,
      phone: `${tag}p`,
    };
    for (const name of Object.values(this.ns)) run(["ip", "netns", "add", name]);
    const exec = (ns: string, ...args: string[]) => run(["ip", "-n", ns, ...args]);
    for (const name of Object.values(this.ns)) exec(name, "link", "set", "lo", "up");

    exec(this.ns.bridge, "link", "add", "br0", "type", "bridge");
    exec(this.ns.bridge, "addr", "add", `${BRIDGE_IP}/24`, "dev", "br0");
    exec(this.ns.bridge, "link", "set", "br0", "up");

    const side = (nat: string, host: string, wanIp: string, lanNet: string, hostIp: string) => {
      // Router to bridge.
      exec(
        nat,
        "link",
        "add",
        "wan0",
        "type",
        "veth",
        "peer",
        "name",
        `to${nat}`,
        "netns",
        this.ns.bridge,
      );
      exec(this.ns.bridge, "link", "set", `to${nat}`, "master", "br0", "up");
      exec(nat, "addr", "add", `${wanIp}/24`, "dev", "wan0");
      exec(nat, "link", "set", "wan0", "up");
      // Host to router.
      exec(host, "link", "add", "eth0", "type", "veth", "peer", "name", "lan0", "netns", nat);
      exec(host, "addr", "add", `${hostIp}/24`, "dev", "eth0");
      exec(host, "link", "set", "eth0", "up");
      exec(host, "route", "add", "default", "via", `${lanNet}.1`);
      exec(nat, "addr", "add", `${lanNet}.1/24`, "dev", "lan0");
      exec(nat, "link", "set", "lan0", "up");
      run(["ip", "netns", "exec", nat, "sysctl", "-qw", "net.ipv4.ip_forward=1"]);
    };
    side(this.ns.natA, this.ns.desktop, NAT_A_WAN, "10.1.0", DESKTOP_IP);
    side(this.ns.natB, this.ns.phone, NAT_B_WAN, "10.2.0", PHONE_IP);

    const masquerade = nat === "fully-random" ? "masquerade fully-random" : "masquerade";
    const routers: [string, string][] = [
      [this.ns.natA, NAT_B_WAN],
      [this.ns.natB, NAT_A_WAN],
    ];
    for (const [router, peer] of routers) {
      nft(
        router,
        `table ip nat {
           chain post { type nat hook postrouting priority srcnat; oifname "wan0" ${masquerade}; }
         }
         table inet filter {
           counter direct_udp {}
           counter relay_tcp {}
           chain input {
             type filter hook input priority filter; policy drop;
             iifname "lo" accept
             iifname "lan0" accept
             ct state established,related accept
           }
           chain block {}
           chain lossy {}
           chain forward {
             type filter hook forward priority filter; policy drop;
             jump lossy
             iifname "lan0" jump block
             iifname "lan0" ip daddr ${peer} udp dport != 0 counter name direct_udp
             iifname "lan0" ip daddr ${BRIDGE_IP} tcp dport 443 counter name relay_tcp
             iifname "lan0" accept
             iifname "wan0" ct state established,related accept
           }
         }`,
      );
    }
  }

  /** Drops UDP that leaves both LANs, or lets it through again. */
  blockUdp(blocked: boolean, only?: string): void {
    for (const router of [this.ns.natA, this.ns.natB]) {
      nft(router, "flush chain inet filter block");
      if (blocked) nft(router, `add rule inet filter block ${only ?? ""} meta l4proto udp drop`);
    }
  }

  /** Gives the desktop another address on its LAN, as a move to another network would. */
  renumberDesktop(address: string): void {
    const exec = (...args: string[]) => run(["ip", "-n", this.ns.desktop, ...args]);
    exec("addr", "del", `${DESKTOP_IP}/24`, "dev", "eth0");
    exec("addr", "add", `${address}/24`, "dev", "eth0");
    exec("route", "add", "default", "via", "10.1.0.1");
  }

  /** UDP packets that the routers lose at random, in both directions. */
  loss(percent: number): void {
    for (const router of [this.ns.natA, this.ns.natB]) {
      nft(router, "flush chain inet filter lossy");
      nft(
        router,
        `add rule inet filter lossy meta l4proto udp numgen random mod 100 < ${percent} drop`,
      );
    }
  }

  /** Bytes that the routers let out straight to each other, and to the relay. */
  counters(): { directUdp: number; relayTcp: number } {
    const total = { directUdp: 0, relayTcp: 0 };
    for (const router of [this.ns.natA, this.ns.natB]) {
      const listed = JSON.parse(
        run(["ip", "netns", "exec", router, "nft", "-j", "list", "counters"]),
      ) as { nftables: { counter?: { name: string; bytes: number } }[] };
      const bytes = (name: string) =>
        listed.nftables.find((entry) => entry.counter?.name === name)?.counter?.bytes ?? 0;
      total.directUdp += bytes("direct_udp");
      total.relayTcp += bytes("relay_tcp");
    }
    return total;
  }

  /** Starts a program in a namespace; it is ended by `remove` at the latest. */
  spawn(ns: string, program: string, args: string[]): ChildProcess {
    const child = spawn("ip", ["netns", "exec", ns, program, ...args], {
      stdio: ["pipe", "pipe", "pipe"],
    });
    this.#children.push(child);
    return child;
  }

  async remove(): Promise<void> {
    for (const child of this.#children) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGKILL");
        await once(child, "close");
      }
    }
    for (const name of Object.values(this.ns)) {
      try {
        run(["ip", "netns", "del", name]);
      } catch {
        // Already gone.
      }
    }
  }
}

interface Event {
  event: string;
  [key: string]: unknown;
}

/** One `pelmora-phone`, in either role, driven by lines. */
export class Peer {
  log = "";
  readonly #child: ChildProcess;
  readonly #events: Event[] = [];
  #waiters: (() => void)[] = [];

  constructor(child: ChildProcess) {
    this.#child = child;
    child.stderr!.on("data", (chunk) => (this.log += chunk));
    createInterface(child.stdout!).on("line", (text) => {
      this.#events.push(JSON.parse(text) as Event);
      for (const wake of this.#waiters) wake();
      this.#waiters = [];
    });
  }

  send(line: string): void {
    this.#child.stdin!.write(line + "\n");
  }

  events(name: string): Event[] {
    return this.#events.filter((entry) => entry.event === name);
  }

  /** The next event of this name after the `skip` earlier ones. */
  async next(name: string, skip = 0, timeoutMs = 30_000): Promise<Event> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = this.events(name)[skip];
      if (found) return found;
      if (this.#child.exitCode !== null) throw new Error(`peer ended:\n${this.log}`);
      const remaining = deadline - Date.now();
      if (remaining <= 0)
        throw new Error(`no "${name}" event:\n${JSON.stringify(this.#events)}\n${this.log}`);
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, remaining);
        this.#waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  stop(): void {
    this.#child.kill();
  }

  /** Sends the program a signal, as a phone's system would that stops it running. */
  signal(signal: NodeJS.Signals): void {
    this.#child.kill(signal);
  }

  /** Sends a command and waits for the answer that it produces. */
  async ask(line: string, name: string, timeoutMs = 30_000): Promise<Event> {
    const seen = this.events(name).length;
    this.send(line);
    return this.next(name, seen, timeoutMs);
  }
}

/** The test phone on loopback, with its key in `keyFile`. */
export function loopbackPhone(keyFile: string): Peer {
  return new Peer(spawn(join(BIN, "pelmora-phone"), ["--bind", "127.0.0.1:0", "--key", keyFile]));
}
