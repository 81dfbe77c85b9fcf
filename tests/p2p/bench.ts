// The link's benchmark on loopback: 64 MiB over a direct path while pings on the control stream
// are answered, then 10,000 streams one after another on one connection, with memory flat from the
// 1,000th on; then, against the real back end, the round trip of a small envelope that the UI's
// stand-in echoes beside that of a ping on the same connection. Run by scripts/bench.

import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { Headless } from "../support/headless";
import { Peer } from "./network";

const bin = process.argv[2] ?? "build/release/bin";
const MiB = 1 << 20;

function rssKiB(pid: number): number {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+)/.exec(status)![1]);
}

function start(args: string[]) {
  const child = spawn(join(bin, "pelmora-phone"), ["--bind", "127.0.0.1:0", ...args]);
  return { child, peer: new Peer(child) };
}

const desktop = start(["--serve"]);
const phone = start([]);
let failed = false;
const check = (ok: boolean, text: string) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${text}`);
  failed ||= !ok;
};

try {
  const ready = await desktop.peer.next("ready");
  await phone.peer.next("ready");
  await phone.peer.ask(`dial ${ready.id} 127.0.0.1:${ready.port}`, "connected");
  phone.peer.send("hello 1 bench");
  await desktop.peer.next("hello");

  const started = performance.now();
  phone.peer.send(`upload ${64 * MiB}`);
  const pinging = setInterval(() => phone.peer.send("ping"), 20);
  const received = await desktop.peer.next("received", 0, 120_000);
  const seconds = (performance.now() - started) / 1000;
  clearInterval(pinging);
  const rate = (64 * MiB) / seconds / 1e6;
  const pongs = phone.peer.events("pong");
  const worst = Math.max(...pongs.map((pong) => Number(pong.rtt_us))) / 1000;
  check(received.intact === true, `64 MiB arrived intact in ${seconds.toFixed(2)} s`);
  check(rate >= 50, `${rate.toFixed(1)} MB/s over the direct path (at least 50)`);
  check(
    pongs.length > 0,
    `${pongs.length} pings answered meanwhile, the slowest in ${worst.toFixed(1)} ms`,
  );

  // 10,000 streams one after another, resident memory read at stream 1,000 and at the last.
  const count = 10_000;
  const first = 1_000;
  const streamsStarted = performance.now();
  await phone.peer.ask(`streams ${first} 64`, "streams", 60_000);
  const before = { phone: rssKiB(phone.child.pid!), desktop: rssKiB(desktop.child.pid!) };
  const rest = await phone.peer.ask(`streams ${count - first} 64`, "streams", 300_000);
  const streamSeconds = (performance.now() - streamsStarted) / 1000;
  const after = { phone: rssKiB(phone.child.pid!), desktop: rssKiB(desktop.child.pid!) };
  const arrived = desktop.peer.events("received").length - 1;
  check(
    rest.count === count - first && arrived === count,
    `${count} streams one after another in ${streamSeconds.toFixed(2)} s; ${arrived} arrived`,
  );
  // Flat: no more than the allocator's slack, however many streams went before.
  const growth = Math.max(after.phone - before.phone, after.desktop - before.desktop);
  check(
    growth < 512,
    `memory flat from stream ${first} to ${count}: phone ${before.phone} → ${after.phone} KiB, ` +
      `desktop ${before.desktop} → ${after.desktop} KiB ` +
      `(${((growth * 1024) / (count - first)).toFixed(0)} bytes a stream)`,
  );
} finally {
  phone.child.kill();
  desktop.child.kill();
}

// Envelopes through the back end's session: the phone sends one, the UI's stand-in answers it at
// once with p2p_send_tessary, and the phone times the answer. Pings on the same connection are
// answered by the session itself and give the round trip without the UI.
const home = mkdtempSync(join(tmpdir(), "pelmora-bench-"));
const backEnd = new Headless(
  { PATH: process.env.PATH ?? "", HOME: home, LANG: "C.UTF-8" },
  [],
  join(bin, "pelmora-headless"),
);
const sessionPhone = start([]);
try {
  const { endpointId } = await backEnd.invoke<{ endpointId: string }>("p2p_start");
  const listing = execFileSync("ss", ["-Hulnp"], { encoding: "utf8" });
  const port = /:(\d+)\s.*pid=(\d+),/
    .exec(listing.split("\n").find((line) => line.includes(`pid=${backEnd.pid},`)) ?? "")
    ?.at(1);
  const { id } = await sessionPhone.peer.next("ready");
  await backEnd.invoke("p2p_sync_grants", { phones: [{ endpointId: id }] });
  backEnd.listen((name, payload) => {
    if (name !== "p2p://tessary") return;
    const { peer, msg } = payload as { peer: string; msg: { id: string } };
    void backEnd.invoke("p2p_send_tessary", {
      peer,
      msg: { v: 1, id: `a-${msg.id}`, type: "bench.echoed", replyTo: msg.id, body: {} },
    });
  });
  await sessionPhone.peer.ask(`dial ${endpointId} 127.0.0.1:${port}`, "connected");
  sessionPhone.peer.send("hello 1 bench");
  const count = 10_000;
  const pings = await sessionPhone.peer.ask(`rtt ping ${count}`, "rtt", 300_000);
  const envelopes = await sessionPhone.peer.ask(`rtt envelope ${count}`, "rtt", 300_000);
  const ms = (us: unknown) => (Number(us) / 1000).toFixed(3);
  check(
    pings.count === count && envelopes.count === count,
    `${count} round trips each: envelope median ${ms(envelopes.median_us)} ms, ` +
      `99th percentile ${ms(envelopes.p99_us)} ms; ping on the same connection median ` +
      `${ms(pings.median_us)} ms, 99th percentile ${ms(pings.p99_us)} ms`,
  );
} finally {
  sessionPhone.child.kill();
  await backEnd.stop();
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
