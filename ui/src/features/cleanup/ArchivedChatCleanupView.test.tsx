import { screen, within } from "@testing-library/react";
import { expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
import type { ArchiveDeletion, ArchiveScan } from "./archive";
import { ArchivedChatCleanupView } from "./ArchivedChatCleanupView";
import { ARCHIVE_ENV as ENV, archivedChat as chat } from "./testing/archives";

const SCAN: ArchiveScan = {
  projects: [
    {
      cwd: "/home/user/app",
      displayCwd: "~/app",
      kind: "project",
      projectName: "应用",
      exists: true,
      totalBytes: 3072,
      sessions: [chat("a", "修复登录", 2048, "pending"), chat("b", null, 1024, "merged")],
    },
    {
      cwd: "/gone",
      displayCwd: "/gone",
      kind: "folder",
      projectName: null,
      exists: false,
      totalBytes: 512,
      sessions: [chat("c", "旧目录里的聊天", 512)],
    },
  ],
  totalBytes: 3584,
  totalCount: 3,
  env: ENV,
};

function answerDeletions() {
  let finish: (answer: ArchiveDeletion) => void = () => {};
  fakeBridge.handle("scan_codex_archives", () => SCAN);
  fakeBridge.handle("cancel_codex_cleanup", () => null);
  fakeBridge.handle(
    "delete_codex_archives",
    () => new Promise<ArchiveDeletion>((done) => (finish = done)),
  );
  return (answer: ArchiveDeletion) => finish(answer);
}

/** Shows the view and asks to delete every chat of its first project: the confirmation is open. */
async function askToDeleteTheFirstProject() {
  const { user } = renderInFrame(<ArchivedChatCleanupView />);
  await screen.findByText("已归档 3 个聊天,占用 4 KB。");
  await user.click(screen.getAllByRole("button", { name: "更多操作" })[0]!);
  await user.click(await screen.findByRole("menuitem", { name: "删除该项目中的全部聊天" }));
  return { user, dialog: await screen.findByRole("dialog") };
}

test("lists the chats by folder, and a search keeps the matching ones with their size", async () => {
  answerDeletions();
  const { user } = renderInFrame(<ArchivedChatCleanupView />);
  await screen.findByText("已归档 3 个聊天,占用 4 KB。");
  expect(screen.getByText("运行环境正常,可以清理")).toBeTruthy();
  expect(screen.getByText("项目文件夹已不存在")).toBeTruthy();
  expect(screen.getByText("记忆未合并")).toBeTruthy();
  expect(screen.getByText("未命名聊天")).toBeTruthy();

  await user.type(screen.getByRole("textbox", { name: "搜索已归档聊天" }), "登录");
  expect(screen.queryByText("旧目录里的聊天")).toBeNull();
  expect(screen.getByText("2 KB · 1 个聊天")).toBeTruthy();

  // The kinds of folder say what they hold; choosing one leaves only its groups.
  await user.clear(screen.getByRole("textbox", { name: "搜索已归档聊天" }));
  await user.click(screen.getByRole("button", { name: /所有项目/ }));
  expect(await screen.findByText("未指定项目,由当前工具自动创建的临时目录")).toBeTruthy();
  await user.click(screen.getByRole("menuitemradio", { name: /其他文件夹/ }));
  expect(screen.getByText("旧目录里的聊天")).toBeTruthy();
  expect(screen.queryByText("修复登录")).toBeNull();
});

test("deletes after the confirmation, shows the progress, can stop, and updates the list", async () => {
  const finish = answerDeletions();
  const { user, dialog } = await askToDeleteTheFirstProject();
  expect(
    within(dialog).getByText("这将永久删除「应用」中的 2 条本地已归档聊天,回收约 3 KB。"),
  ).toBeTruthy();
  expect(within(dialog).getByText(/其中 1 条的内容尚未并入长期记忆/)).toBeTruthy();
  await user.click(within(dialog).getByRole("button", { name: "删除" }));
  expect(fakeBridge.callsOf("delete_codex_archives")).toEqual([{ ids: ["a", "b"] }]);

  fakeBridge.emit("codex-cleanup", { stage: "progress", done: 0, total: 2, freedBytes: 0 });
  await screen.findByText("正在清理 0/2……");
  expect(
    screen
      .getAllByRole("button", { name: "删除这条聊天" })
      .every((b) => b.hasAttribute("disabled")),
  ).toBe(true);
  await user.click(screen.getByRole("button", { name: "停止" }));
  expect(fakeBridge.callsOf("cancel_codex_cleanup")).toHaveLength(1);

  finish({ deleted: 1, deletedIds: ["a"], freedBytes: 2048, cancelled: true, failed: null });
  await screen.findByText("已停止。本次清理了 1 条聊天,回收 2 KB。");
  expect(screen.getByText("已归档 2 个聊天,占用 2 KB。")).toBeTruthy();
  expect(screen.queryByText("修复登录")).toBeNull();
  expect(screen.queryByText("正在清理 0/2……")).toBeNull();
});

test("without a recent enough Codex, says why and offers no deletion", async () => {
  const notice =
    "当前工具版本过低(需要 0.147.0 或更高),暂时无法清理。请将 ChatGPT 或 Codex CLI 更新到最新版本。";
  fakeBridge.handle("scan_codex_archives", () => ({
    ...SCAN,
    env: { ...ENV, ready: false, versionOk: false, codexVersion: "codex-cli 0.146.2", notice },
  }));
  renderInFrame(<ArchivedChatCleanupView />);
  await screen.findByText(notice);
  expect(screen.getByText("codex-cli 0.146.2 (需要 0.147.0 或更高)")).toBeTruthy();
  expect(
    screen
      .getAllByRole("button", { name: "删除这条聊天" })
      .every((b) => b.hasAttribute("disabled")),
  ).toBe(true);
});

test("a rescan shows the scan under way in place of the list, and keeps the last result", async () => {
  const finish = answerDeletions();
  const { user } = renderInFrame(<ArchivedChatCleanupView />);
  await screen.findByText("已归档 3 个聊天,占用 4 KB。");
  await user.click(screen.getAllByRole("button", { name: "删除这条聊天" })[2]!);
  await user.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "删除" }));
  finish({ deleted: 1, deletedIds: ["c"], freedBytes: 512, cancelled: false, failed: null });
  await screen.findByText("已清理 1 条聊天,回收 512 B。");

  let answer: (scan: ArchiveScan) => void = () => {};
  fakeBridge.handle(
    "scan_codex_archives",
    () => new Promise<ArchiveScan>((done) => (answer = done)),
  );
  await user.click(screen.getByRole("button", { name: "重新扫描" }));
  await screen.findByText("正在扫描……");
  expect(screen.queryByText("修复登录")).toBeNull();
  answer(SCAN);
  await screen.findByText("修复登录");
  expect(screen.queryByText("正在扫描……")).toBeNull();
  expect(screen.getByText("已清理 1 条聊天,回收 512 B。")).toBeTruthy();
});

test("a deletion that fails part-way says why and what it freed, and the deleted chats leave", async () => {
  const finish = answerDeletions();
  const { user, dialog } = await askToDeleteTheFirstProject();
  await user.click(within(dialog).getByRole("button", { name: "删除" }));
  const message = "清理未能完成,已停止。请稍后重试;若持续出现,请更新 ChatGPT 或 Codex CLI。";
  finish({
    deleted: 1,
    deletedIds: ["a"],
    freedBytes: 2048,
    cancelled: false,
    failed: { id: "b", message, detail: "exit=Some(1) file_gone=false", fileGone: false },
  });
  const box = await screen.findByRole("alert");
  expect(box.textContent).toBe(`${message}\n本次已清理 1 条聊天,回收 2 KB。`);
  expect(screen.getByText("已归档 2 个聊天,占用 2 KB。")).toBeTruthy();
  expect(screen.queryByText("修复登录")).toBeNull();
});

test("a failed scan offers a retry, and a later failure keeps the list under its notice", async () => {
  let fail = true;
  fakeBridge.handle("scan_codex_archives", () => {
    if (fail) throw "无法定位用户主目录";
    return SCAN;
  });
  const { user } = renderInFrame(<ArchivedChatCleanupView />);
  expect((await screen.findByRole("alert")).textContent).toContain("无法定位用户主目录");
  fail = false;
  await user.click(screen.getByRole("button", { name: "重试" }));
  await screen.findByText("修复登录");
  expect(screen.queryByRole("alert")).toBeNull();

  fail = true;
  await user.click(screen.getByRole("button", { name: "重新扫描" }));
  expect((await screen.findByRole("alert")).textContent).toBe("无法定位用户主目录");
  expect(screen.getByText("修复登录")).toBeTruthy();
  expect(screen.queryByRole("button", { name: "重试" })).toBeNull();
});
