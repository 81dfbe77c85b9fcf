// The chat history page in the window's smallest size, after a long while of use: a chat titled
// by a long first question that holds a word too long for a line, in a project with a long name
// whose folder lies deep. Through the choice of chats, the send, the chat coming back and its
// import, nothing reaches past the window and what is cut to its row can be read whole. The
// desktop runs in a network namespace of its own and the phone's side (curl) in another.

import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import type { Desktop } from "../support/desktop";
import { Home } from "../support/home";
import { unreadableOn } from "../support/legible";
import {
  LocalNetwork,
  reseal,
  scanQrCode,
  startSignedInInNamespace,
  stopBridges,
  transferFixture,
} from "../support/lan";

const SMALLEST = { width: 760, height: 640 };
// Large enough for the whole QR code to be on a screenshot.
const ROOMY = { width: 1280, height: 960 };

let home: Home;
let desktop: Desktop | undefined;
let ns: LocalNetwork;

beforeEach(() => {
  ns = new LocalNetwork("10.79.0.2", "10.79.0.3");
  home = Home.temporary();
});

afterEach(async () => {
  try {
    await desktop?.dispose();
  } finally {
    stopBridges(home);
    ns.remove();
    home.remove();
  }
});

async function resize(size: { width: number; height: number }): Promise<void> {
  await desktop!.invoke("plugin:window|set_size", size);
  await desktop!.page.waitForFunction(
    ({ width, height }) => innerWidth === width && innerHeight === height,
    {},
    size,
  );
}

async function unreadable(view: string): Promise<string[]> {
  await resize(SMALLEST);
  await desktop!.screenshots(`chat-history-long-names-${view}`);
  return unreadableOn(desktop!);
}

test("long chat titles, project names and folders stay readable on the page", async () => {
  const { thread, database } = transferFixture(home);
  const project = `Storefront${"AndItsCheckoutService".repeat(6)}`;
  const folder = join(home.project, "services-of-the-storefront-".repeat(4) + "checkout");
  mkdirSync(folder, { recursive: true });
  const title = `请帮我检查 ${"LoginPageSubmitsTwiceOnASlowNetwork".repeat(4)} 为什么会重复提交`;
  execFileSync("sqlite3", [
    database,
    `update threads set cwd = '${folder}', name = '${title}', project_id = 'p1' where id = '${thread}';
     insert into projects (id, name, position, created_at_ms, updated_at_ms)
       values ('p1', '${project}', 0, 0, 0);
     insert into project_roots (project_id, position, path) values ('p1', 0, '${folder}');`,
  ]);
  writeFileSync(
    join(home.codexHome, ".codex-global-state.json"),
    JSON.stringify({
      "local-projects": { p1: { name: project, rootPaths: [folder] } },
      "thread-project-assignments": { [thread]: { projectKind: "local", projectId: "p1" } },
    }),
  );

  desktop = await startSignedInInNamespace(home, ns);
  await desktop.page.waitForFunction((width) => innerWidth > width, {}, SMALLEST.width);
  await desktop.click("更多功能");
  await desktop.click("聊天记录管理");
  await desktop.click("导出聊天记录");
  await desktop.waitForText(project.slice(0, 30));
  expect(await unreadable("select")).toEqual([]);

  // Sent to the phone, which confirms it.
  await desktop.click(title);
  await desktop.click("下一步");
  await resize(ROOMY);
  const sent = await scanQrCode(desktop, "chat-history-long-names-send-qr");
  const bearer = ["-H", `authorization: Bearer ${sent.token}`];
  const [endpoint] = sent.endpoints;
  const manifest = ns.curl(...bearer, `${endpoint}/v1/chat-transfer/manifest`);
  const [entry] = (
    JSON.parse(manifest.body.toString()) as { packages: { id: string; downloadPath: string }[] }
  ).packages;
  const file = join(home.path, "phone-copy");
  expect(ns.curl(...bearer, "-o", file, `${endpoint}${entry!.downloadPath}`).status).toBe(200);
  ns.curl(...bearer, "-X", "POST", `${endpoint}/v1/chat-transfer/complete/${entry!.id}`);
  await desktop.waitForText("已保存到手机");
  expect(await unreadable("sent")).toEqual([]);
  await desktop.click("完成");

  // Sent back as though from another computer, and imported.
  rmSync(join(desktop.dataFolder, "chat-transfer/registry.json"));
  await desktop.click("导入聊天记录");
  await resize(ROOMY);
  const receive = await scanQrCode(desktop, "chat-history-long-names-receive-qr");
  const upload = ns.curl(
    ...["-H", `authorization: Bearer ${receive.token}`, "-X", "POST"],
    ...["--data-binary", `@${reseal(file, sent.password, receive.password)}`],
    `${receive.endpoints[0]}/v1/chat-transfer/upload/first`,
  );
  expect(upload.status).toBe(200);
  await desktop.waitForText("已收到 1 条，待确认导入");
  await desktop.waitForText("为什么会重复提交");
  expect(await unreadable("received")).toEqual([]);
  await desktop.click("确认导入");
  await desktop.waitForText("关联的项目文件夹");
  expect(await unreadable("import-dialog")).toEqual([]);
  await desktop.click("导入");
  await desktop.waitForText("已在电脑新增这条聊天记录。");
  expect(await unreadable("imported")).toEqual([]);
});
