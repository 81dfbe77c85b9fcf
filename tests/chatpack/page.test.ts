// The chat history page in the real window, with the desktop in a network namespace of its own
// and the phone's side (curl) in another. The phone reads the QR code off a screenshot of the
// window, downloads the exported chat, and sends it back; the page imports it into the real
// Codex once, and the second time finds it unchanged.

import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import type { Desktop } from "../support/desktop";
import { Home } from "../support/home";
import {
  LocalNetwork,
  reseal,
  scanQrCode,
  startSignedInInNamespace,
  stopBridges,
  transferFixture,
} from "../support/lan";

const DESKTOP_IP = "10.78.0.2";
const PHONE_IP = "10.78.0.3";

let home: Home;
let desktop: Desktop | undefined;
let ns: LocalNetwork;

const run = (program: string, ...args: string[]) =>
  execFileSync(program, args, { encoding: "utf8" });

function phone(...args: string[]): { status: number; body: string } {
  const { status, body } = ns.curl(...args);
  return { status, body: body.toString() };
}

/** The fixture's Codex home, its visible thread in the project "Shop" at the home's project. */
function codexHome(): string {
  const { thread, database } = transferFixture(home);
  run(
    "sqlite3",
    database,
    `update threads set cwd = '${home.project}';
     insert into projects (id, name, position, created_at_ms, updated_at_ms)
       values ('proj-shop', 'Shop', 0, 0, 0);
     insert into project_roots (project_id, position, path) values ('proj-shop', 0, '${home.project}');
     update threads set project_id = 'proj-shop' where id = '${thread}';`,
  );
  writeFileSync(
    join(home.codexHome, ".codex-global-state.json"),
    JSON.stringify({
      "local-projects": { "proj-shop": { name: "Shop", rootPaths: [home.project] } },
      "thread-project-assignments": { [thread]: { projectKind: "local", projectId: "proj-shop" } },
    }),
  );
  return thread;
}

beforeEach(() => {
  ns = new LocalNetwork(DESKTOP_IP, PHONE_IP);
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

test("a chat goes to the phone by the QR code, comes back, and is imported once", async () => {
  const thread = codexHome();
  desktop = await startSignedInInNamespace(home, ns);
  await desktop.click("更多功能");
  await desktop.click("聊天记录管理");
  await desktop.waitForText("管理本机聊天记录。");
  await desktop.screenshots("chat-history-home");

  // Export: the phone finds the package through the code on the screen.
  await desktop.click("导出聊天记录");
  await desktop.click("列出文件");
  await desktop.screenshots("chat-history-select");
  await desktop.click("下一步");
  await desktop.waitForText("等待手机扫描");
  const sent = await scanQrCode(desktop, "chat-history-send-qr");
  await desktop.screenshots("chat-history-send");
  expect(sent.kind).toBe("pelmora-chat-transfer-send");
  const [endpoint] = sent.endpoints;
  expect(endpoint).toMatch(new RegExp(`^http://${DESKTOP_IP.replaceAll(".", "\\.")}:\\d+$`));
  const bearer = ["-H", `authorization: Bearer ${sent.token}`];
  const manifest = phone(...bearer, `${endpoint}/v1/chat-transfer/manifest`);
  expect(manifest.status).toBe(200);
  const [entry] = (
    JSON.parse(manifest.body) as {
      packages: { id: string; downloadPath: string; sha256: string }[];
    }
  ).packages;
  const file = join(home.path, "phone-copy");
  expect(phone(...bearer, "-o", file, `${endpoint}${entry!.downloadPath}`).status).toBe(200);
  expect(createHash("sha256").update(readFileSync(file)).digest("hex")).toBe(entry!.sha256);
  expect(
    phone(...bearer, "-X", "POST", `${endpoint}/v1/chat-transfer/complete/${entry!.id}`).status,
  ).toBe(204);
  await desktop.waitForText("已保存到手机");
  await desktop.screenshots("chat-history-sent");
  await desktop.click("完成");

  // As though the chat came from another computer: this one forgets what it sent.
  rmSync(join(desktop.dataFolder, "chat-transfer/registry.json"));

  // Import: the phone sends the chat back, twice.
  await desktop.click("导入聊天记录");
  const receive = await scanQrCode(desktop, "chat-history-receive-qr");
  expect(receive.kind).toBe("pelmora-chat-transfer-recv");
  const returned = reseal(file, sent.password, receive.password);
  const upload = (id: string) =>
    phone(
      ...[
        "-H",
        `authorization: Bearer ${receive.token}`,
        "-X",
        "POST",
        "--data-binary",
        `@${returned}`,
      ],
      `${receive.endpoints[0]}/v1/chat-transfer/upload/${id}`,
    );
  expect(upload("first").status).toBe(200);
  await desktop.waitForText("已收到 1 条，待确认导入");
  await desktop.screenshots("chat-history-received");
  await desktop.click("确认导入");
  await desktop.waitForText("原项目为「Shop」，本机已找到对应的项目文件夹。");
  await desktop.screenshots("chat-history-import-dialog");
  await desktop.click("导入");
  await desktop.waitForText("已在电脑新增这条聊天记录。");

  expect(upload("second").status).toBe(200);
  await desktop.click("确认导入");
  await desktop.click("导入");
  await desktop.waitForText("电脑已有相同聊天内容，未重复创建。");
  await desktop.waitForText("已新增 1 条；内容相同，无需重复导入 1 条");
  await desktop.screenshots("chat-history-imported");

  // Codex holds the imported chat beside the one it came from, once, in the chosen folder and
  // the project of the same id.
  const imported = run(
    "sqlite3",
    join(home.codexHome, "state_5.sqlite"),
    `select title || '|' || cwd || '|' || coalesce(project_id, '') from threads
       where archived = 0 and source = 'vscode' and id <> '${thread}'`,
  );
  expect(imported.trim().split("\n")).toEqual([`列出文件|${home.project}|proj-shop`]);
});
