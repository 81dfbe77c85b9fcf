// The program's self-update in the real window: a release signed by the real minisign, offered by
// the stand-in service over HTTPS and downloaded through a real proxy, replaces a copy of the
// executable, which then restarts as the new version.

import { execFileSync } from "node:child_process";
import { once } from "node:events";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  writeFileSync,
} from "node:fs";
import type { IncomingHttpHeaders } from "node:http";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { afterEach, beforeEach, expect, test } from "vitest";
import { makeCertificates } from "../../tools/service/certificates";
import { StandInService } from "../../tools/service/service";
import { DEMO_PHONE, initialState, SIGN_IN_CODE } from "../../tools/service/state";
import { BUILD, Desktop, waitFor } from "../support/desktop";
import { DesktopSession } from "../support/desktop-session";
import { Home } from "../support/home";
import { RealProxy } from "../support/proxy";

const RUNNING = "0.41.52";
const NEXT = "0.41.53";
/** Only the proxy knows this name. */
const MIRROR = "downloads.pelmora.test";

/** The real minisign, with a key pair of its own. */
function minisign(folder: string) {
  const file = (name: string) => join(folder, name);
  execFileSync("minisign", ["-G", "-W", "-p", file("key.pub"), "-s", file("key.sec")]);
  return {
    publicKey: readFileSync(file("key.pub")).toString("base64"),
    sign(bytes: Buffer, legacy = false): string {
      writeFileSync(file("package"), bytes);
      const args = ["-S", "-s", file("key.sec"), "-m", file("package"), "-t", "pelmora release"];
      execFileSync("minisign", legacy ? [...args, "-l"] : args);
      return readFileSync(file("package.minisig")).toString("base64");
    },
  };
}

/** Serves packages over HTTPS in slices, slowly enough for the progress to show. */
class Mirror {
  readonly packages = new Map<string, Buffer>();
  readonly requests: IncomingHttpHeaders[] = [];
  private readonly server: Server;

  constructor(certificates: { key: Buffer; cert: Buffer }) {
    this.server = createServer(certificates, (request, response) => {
      this.requests.push(request.headers);
      const body = this.packages.get(request.url ?? "");
      if (!body) return void response.writeHead(404).end();
      response.writeHead(200, { "content-length": body.length });
      void (async () => {
        const slice = Math.ceil(body.length / 40);
        for (let at = 0; at < body.length && !response.destroyed; at += slice) {
          response.write(body.subarray(at, at + slice));
          await delay(50);
        }
        response.end();
      })();
    });
  }

  async start(): Promise<this> {
    await once(this.server.listen(0, "127.0.0.1"), "listening");
    return this;
  }

  url(path: string): string {
    return `https://${MIRROR}:${(this.server.address() as AddressInfo).port}${path}`;
  }

  async stop(): Promise<void> {
    this.server.closeAllConnections();
    await once(this.server.close(), "close");
  }
}

let home: Home;
let service: StandInService;
let proxy: RealProxy;
let mirror: Mirror;
let signer: ReturnType<typeof minisign>;
let program: string;
let desktop: Desktop | undefined;

beforeEach(async () => {
  home = Home.temporary();
  service = await StandInService.start(initialState(), { tls: true });
  const tools = join(home.path, "tools");
  mkdirSync(tools);
  const certificates = makeCertificates(tools, [`DNS:${MIRROR}`]);
  writeFileSync(
    join(tools, "trusted.pem"),
    readFileSync(service.caFile!, "utf8") + readFileSync(certificates.ca, "utf8"),
  );
  mirror = await new Mirror(certificates).start();
  proxy = await RealProxy.start(tools, [MIRROR]);
  signer = minisign(tools);

  // A copy that may be replaced; the build's own executable never is.
  mkdirSync(join(home.path, "app"));
  program = join(home.path, "app/pelmora");
  copyFileSync(join(BUILD, "dev/bin/pelmora"), program);
  chmodSync(program, 0o755);
});

afterEach(async () => {
  if (desktop) {
    desktop.invoke("plugin:process|exit").catch(() => {});
    await waitFor("the application's end", () => desktop!.processIds().length === 0);
  }
  await Promise.all([mirror.stop(), proxy.stop(), service.stop()]);
  home.remove();
});

/** The same program, but with the next version number compiled in. */
function nextBuild(): Buffer {
  const bytes = readFileSync(program);
  const from = Buffer.from(`"version": "${RUNNING}"`);
  const at = bytes.indexOf(from);
  expect(at).toBeGreaterThan(0);
  expect(bytes.indexOf(from, at + 1)).toBe(-1);
  Buffer.from(`"version": "${NEXT}"`).copy(bytes, at);
  return bytes;
}

function offer(body: Buffer, signature = signer.sign(body)) {
  mirror.packages.set(`/pelmora-${NEXT}`, body);
  service.state.release = {
    version: NEXT,
    notes: "启动更快\n修复了托盘菜单",
    url: mirror.url(`/pelmora-${NEXT}`),
    signature,
  };
}

async function start(env: Record<string, string> = {}): Promise<Desktop> {
  desktop = await Desktop.start({
    home,
    executable: program,
    product: {
      ...service.productSettings(),
      testCaFile: join(home.path, "tools/trusted.pem"),
      updater: { pubkey: signer.publicKey },
    },
    env: { ...env, HTTPS_PROXY: proxy.url },
  });
  await desktop.invoke("set_network_proxy_mode", { mode: "system" });
  return desktop;
}

const cacheFiles = () => {
  const folder = join(desktop!.dataFolder, "desktop-updates");
  return existsSync(folder) ? readdirSync(folder) : [];
};

test("a forced update blocks the window until the new version has replaced this one", async () => {
  const next = nextBuild();
  offer(next);
  service.state.minSupportedVersion = NEXT;
  const window = await start();

  await window.waitForText("需要更新到最新版本");
  await window.waitForText(`当前版本 ${RUNNING} 过低,需更新到 ${NEXT} 或更高版本才能继续使用。`);
  // Nothing under the screen can be reached.
  const covered = await window.page.evaluate(() => {
    const screen = document.querySelector("[role=alertdialog]")!;
    const under = [...document.querySelectorAll("button")].filter(
      (button) => !screen.contains(button) && button.getClientRects().length > 0,
    );
    return (
      under.length > 0 &&
      under.every((button) => {
        const box = button.getBoundingClientRect();
        const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
        return hit !== null && screen.contains(hit) && button.closest("[inert]") !== null;
      })
    );
  });
  expect(covered).toBe(true);
  await window.screenshots("update-forced");

  // A package that is not the signed release is refused; the screen says so, and the release that
  // still stands can be taken again.
  const tampered = Buffer.from(next);
  tampered.writeUInt8(tampered.readUInt8(tampered.length >> 1) ^ 1, tampered.length >> 1);
  offer(tampered, signer.sign(next));
  await window.click("立即更新");
  await window.click("更新并重启");
  await window.waitForText("更新包签名校验失败: ");
  offer(next);

  const progress = await window.record<{ version: string; percent: number }>(
    "desktop-update-download-progress",
  );
  await window.click("立即更新");
  await window.waitForText("本版更新内容");
  await window.waitForText("启动更快");
  await window.screenshots("update-confirm");
  await window.click("更新并重启");

  // The download shows its progress on the screen, as the events tell it.
  await window.waitForText("正在下载更新");
  await window.screenshots("update-downloading");
  const seen = await waitFor("progress on the way", async () => {
    const payloads = await progress();
    return payloads.some(({ percent }) => percent > 0 && percent < 100) ? payloads : undefined;
  });
  expect(seen.every(({ version }) => version === NEXT)).toBe(true);
  const percents = seen.map(({ percent }) => percent);
  expect(percents).toEqual([...percents].sort((a, b) => a - b));

  expect(await window.exited()).toBe(0);
  await window.attach();
  expect(await window.invoke("plugin:app|version")).toBe(NEXT);
  expect(readFileSync(program).equals(next)).toBe(true);
  expect(readdirSync(join(home.path, "app"))).toEqual(["pelmora"]);
  expect(cacheFiles()).toEqual([]);

  // The package came through the proxy, and the session stayed at the service.
  expect(mirror.requests).toHaveLength(2);
  for (const request of mirror.requests) {
    expect(request["user-agent"]).toBe(`PELMORA/${RUNNING}`);
    expect(request.authorization).toBeUndefined();
  }
  expect(service.requestsTo(`/api/update/linux/x86_64/${RUNNING}`).length).toBeGreaterThan(0);
  await window.waitForText("开始使用");
  expect(await window.text()).not.toContain("需要更新到最新版本");
});

test("a forced update that comes while a dialog is open covers it too", async () => {
  offer(nextBuild());
  service.state.announcements = [
    {
      id: "release-notice",
      title: "新版本发布",
      publishedAt: new Date().toISOString(),
      contentHtml: "<button data-announcement-action='check-update'>立即检查</button>",
    },
  ];
  const window = await start();
  await window.signInFromFirstStart(DEMO_PHONE, SIGN_IN_CODE);
  // The announcement's check opens About, and the policy it reads now asks for the next version.
  await window.click("通知（有未读内容）");
  service.state.minSupportedVersion = NEXT;
  await window.click("立即检查");
  await window.waitForText("需要更新到最新版本");

  /** The buttons of the open dialogs that a click or the keyboard still reaches. */
  const reachable = () =>
    window.page.evaluate(() =>
      [...document.querySelectorAll("[role=dialog] button")]
        .filter((button) => {
          const box = button.getBoundingClientRect();
          const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
          return hit !== null && button.contains(hit) && button.closest("[inert]") === null;
        })
        .map((button) => button.textContent),
    );
  await expect.poll(reachable, { timeout: 10_000 }).toEqual([]);
  await window.screenshots("update-forced-over-dialog");
  // The keyboard goes nowhere but the screen.
  await window.page.keyboard.press("Tab");
  const focused = () =>
    window.page.evaluate(() => document.activeElement?.closest("[role=alertdialog]") != null);
  expect(await focused()).toBe(true);

  // Its own confirmation still comes above it.
  await window.click("立即更新");
  await expect
    .poll(reachable, { timeout: 10_000 })
    .toEqual(expect.arrayContaining(["稍后", "更新并重启"]));
});

test("a package that is not the signed release is refused, and nothing of it is kept", async () => {
  const next = nextBuild();
  const window = await start();
  const tampered = Buffer.from(next);
  const middle = tampered.length >> 1;
  tampered.writeUInt8(tampered.readUInt8(middle) ^ 1, middle);
  const cases: [string, () => void, string][] = [
    ["tampered", () => offer(tampered, signer.sign(next)), "更新包签名校验失败: "],
    ["legacy", () => offer(next, signer.sign(next, true)), "无法创建更新验签器: "],
    [
      "missing",
      () => {
        offer(next);
        service.state.release!.url = mirror.url("/stalled");
        mirror.packages.delete("/stalled");
      },
      "下载更新失败: HTTP 404 Not Found",
    ],
  ];
  for (const [what, prepare, message] of cases) {
    prepare();
    const failure = await window.invoke("prepare_cached_update", { authToken: null }).then(
      () => "(prepared)",
      (error: unknown) => String(error),
    );
    expect(failure, what).toContain(message);
    expect(cacheFiles(), what).toEqual([]);
  }
  expect(readFileSync(program).equals(next)).toBe(false);
});

test("an offered release shows in the tray, and an announcement's check opens it in About", async () => {
  offer(nextBuild());
  service.state.announcements = [
    {
      id: "release-notice",
      title: "新版本发布",
      publishedAt: new Date().toISOString(),
      contentHtml:
        "<p>新版本已发布。</p><button data-announcement-action='check-update'>立即检查</button>",
    },
  ];
  const session = await DesktopSession.start();
  try {
    const window = await start(session.env);
    await window.signInFromFirstStart(DEMO_PHONE, SIGN_IN_CODE);
    const menu = async () => (await session.trayMenu()).map((item) => item.text);
    await expect.poll(menu, { timeout: 30_000 }).toContain(`新版本 ${NEXT} 可更新`);

    await window.click("通知（有未读内容）");
    await window.click("立即检查");
    await window.waitForText(`发现新版本 ${NEXT}`);
    expect(await window.text()).not.toContain("新版本已发布。");
    await window.find("立即更新");
    await window.screenshots("update-about");

    // Withdrawn: the announcement's next check says so in About, and the tray forgets the offer.
    service.state.release = null;
    await window.page.keyboard.press("Escape");
    await window.click("通知");
    await window.click("立即检查");
    await window.waitForText("已是最新版本");
    await window.find("检查更新");
    await expect.poll(menu).not.toContain(`新版本 ${NEXT} 可更新`);

    // Signed in, the feed is asked with the user's session.
    const asked = service.requestsTo(`/api/update/linux/x86_64/${RUNNING}`);
    expect(asked.some(({ headers }) => headers.authorization?.startsWith("Bearer "))).toBe(true);
  } finally {
    await session.dispose();
  }
});
