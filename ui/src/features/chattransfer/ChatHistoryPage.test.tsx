import { act, screen, within } from "@testing-library/react";
import { expect, test, vi } from "vitest";
import type { UserEvent } from "@testing-library/user-event";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { navigation } from "@/frame/navigation";
import { ARCHIVE_ENV, archivedChat } from "@/features/cleanup/testing/archives";
import { renderInFrame } from "@/frame/testing/render";
import { ChatHistoryPage } from "./ChatHistoryPage";
import type { ImportPreview, TransferThread } from "./commands";

const thread = (id: string, title: string, bytes: number): TransferThread => ({
  id,
  title,
  preview: "",
  updatedAt: 1_767_000_000_000,
  recencyAt: 1,
  bytes,
  groupCwd: "/home/user/shop",
  groupDisplayCwd: "~/shop",
  groupKind: "project",
  projectName: "Shop",
  projectOrder: 0,
});

const THREADS = [thread("t1", "修复登录", 2048), thread("t2", "整理样式", 1024)];
const SESSION = { sessionId: "s1", qrPayload: '{"kind":"x"}', expiresAt: Date.now() + 600_000 };

function backEnd({
  status = "waiting",
  startLan,
  threads = THREADS,
}: { status?: string; startLan?: () => unknown; threads?: TransferThread[] } = {}) {
  const calls: { command: string; args: unknown }[] = [];
  const record =
    (command: string, answer: (args: Record<string, unknown>) => unknown) =>
    (args: Record<string, unknown>) => {
      calls.push({ command, args });
      return answer(args);
    };
  fakeBridge.handle(
    "list_codex_transfer_threads",
    record("list", () => threads),
  );
  fakeBridge.handle(
    "codex_chat_transfer_status",
    record("status", () => ({ status })),
  );
  fakeBridge.handle(
    "cancel_codex_chat_transfer",
    record("cancel", () => true),
  );
  fakeBridge.handle(
    "start_codex_chat_transfer",
    record("startLan", startLan ?? (() => ({ ...SESSION, conversationCount: 2, totalBytes: 9 }))),
  );
  fakeBridge.handle(
    "start_codex_chat_receive",
    record("startReceive", () => SESSION),
  );
  return calls;
}

test("a received chat is previewed, imported into the chosen folder and counted", async () => {
  const calls = backEnd();
  const preview: ImportPreview = {
    title: "手机上的聊天",
    projectName: "Shop",
    matchedProjectName: "Shop",
    matchKind: "exact",
    suggestedWorkDir: "/gone/shop",
    suggestedWorkDirExists: false,
  };
  fakeBridge.handle("preview_received_chatpack", () => preview);
  fakeBridge.handle("plugin:dialog|open", () => ["/home/user/shop"]);
  fakeBridge.handle("import_received_chatpack", (args) => {
    calls.push({ command: "import", args });
    return { title: "手机上的聊天", outcome: "added", snapshotId: "snap" };
  });
  const { user } = renderInFrame(<ChatHistoryPage accountId="u1" />);
  await user.click(await screen.findByRole("button", { name: /导入聊天记录/ }));
  expect(await screen.findByText("等待手机发送")).toBeTruthy();
  expect(screen.getByRole("img", { name: "聊天记录迁移二维码" })).toBeTruthy();
  // Told once, beside the code, not repeated under the title.
  expect(screen.getAllByText("用手机 Pelmora 的「扫一扫」扫码，选择聊天并发送。")).toHaveLength(1);
  expect(calls).toContainEqual({ command: "startReceive", args: { accountId: "u1" } });

  act(() => {
    fakeBridge.emit("codex-chat-transfer-received", { id: "up-1", bytes: 1025, sha256: "x" });
    fakeBridge.emit("codex-chat-transfer-received", { id: "up-1", bytes: 1025, sha256: "x" });
  });
  expect(await screen.findByText("已收到 1 条，待确认导入")).toBeTruthy();
  expect(await screen.findByText("手机上的聊天")).toBeTruthy();
  expect(screen.getByText("2 KB")).toBeTruthy();

  await user.click(screen.getByRole("button", { name: "确认导入" }));
  const dialog = await screen.findByRole("dialog");
  // A suggested folder that is not on this machine is not taken.
  expect(within(dialog).getByText("尚未选择项目文件夹")).toBeTruthy();
  expect(
    within(dialog).getByText("这条聊天在原电脑上属于项目「Shop」，本机也有这个项目。"),
  ).toBeTruthy();
  const importButton = within(dialog).getByRole("button", { name: "导入" });
  expect((importButton as HTMLButtonElement).disabled).toBe(true);
  await user.click(within(dialog).getByRole("button", { name: "选择项目文件夹" }));
  await user.click(importButton);

  expect(await screen.findByText("已在电脑新增这条聊天记录。")).toBeTruthy();
  expect(calls).toContainEqual({
    command: "import",
    args: { uploadId: "up-1", workDir: "/home/user/shop" },
  });
  expect(screen.getByText("已处理 1 条聊天记录")).toBeTruthy();
  expect(screen.getByText("已新增 1 条")).toBeTruthy();
  expect(screen.getByText("本批记录已处理，暂无待导入记录。")).toBeTruthy();
  await user.click(screen.getByRole("button", { name: "完成" }));
  expect(calls).toContainEqual({ command: "cancel", args: { sessionId: "s1" } });
  expect(await screen.findByText("聊天记录管理")).toBeTruthy();
});

test("an import failure stays in the dialog, and the chat stays pending", async () => {
  backEnd();
  fakeBridge.handle("preview_received_chatpack", () => {
    throw "迁移密码不正确,或文件已经损坏。";
  });
  fakeBridge.handle("plugin:dialog|open", () => ["/home/user/shop"]);
  fakeBridge.handle("import_received_chatpack", () => {
    throw "所选的工作目录不存在,请重新选择。";
  });
  const { user } = renderInFrame(<ChatHistoryPage accountId="" />);
  await user.click(await screen.findByRole("button", { name: /导入聊天记录/ }));
  act(() => fakeBridge.emit("codex-chat-transfer-received", { id: "up-9", bytes: 10 }));
  // Without a preview the row keeps a numbered name.
  await user.click(await screen.findByRole("button", { name: "确认导入" }));
  expect(screen.getByText("聊天记录 1")).toBeTruthy();
  const dialog = await screen.findByRole("dialog");
  await user.click(within(dialog).getByRole("button", { name: "选择项目文件夹" }));
  await user.click(within(dialog).getByRole("button", { name: "导入" }));
  expect((await within(dialog).findByRole("alert")).textContent).toContain(
    "所选的工作目录不存在,请重新选择。",
  );
  await user.click(within(dialog).getByRole("button", { name: "取消" }));
  expect(screen.getByText("已收到 1 条，待确认导入")).toBeTruthy();
});

test("a receive code past its time is shown expired and can be renewed", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ["Date"] });
  try {
    const calls = backEnd();
    const { user } = renderInFrame(<ChatHistoryPage accountId="u1" />);
    await user.click(await screen.findByRole("button", { name: /导入聊天记录/ }));
    expect(await screen.findByText("二维码 10 分钟内有效")).toBeTruthy();
    vi.setSystemTime(Date.now() + 601_000);
    expect(await screen.findAllByText("二维码已过期")).toHaveLength(2);
    expect(screen.queryByRole("img", { name: "聊天记录迁移二维码" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "重新生成二维码" }));
    expect(calls.filter((call) => call.command === "startReceive")).toHaveLength(2);
  } finally {
    vi.useRealTimers();
  }
});

test("a chat received before the code ran out is imported before a new code is offered", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ["Date"] });
  try {
    backEnd();
    fakeBridge.handle("preview_received_chatpack", () => ({ title: "手机上的聊天" }));
    fakeBridge.handle("plugin:dialog|open", () => ["/home/user/shop"]);
    fakeBridge.handle("import_received_chatpack", () => ({
      title: "手机上的聊天",
      outcome: "added",
    }));
    const { user } = renderInFrame(<ChatHistoryPage accountId="u1" />);
    await user.click(await screen.findByRole("button", { name: /导入聊天记录/ }));
    act(() => fakeBridge.emit("codex-chat-transfer-received", { id: "up-1", bytes: 10 }));
    expect(await screen.findByText("手机上的聊天")).toBeTruthy();
    vi.setSystemTime(Date.now() + 601_000);
    expect(
      await screen.findByText("手机已无法再发送聊天记录，已收到的记录仍可导入。"),
    ).toBeTruthy();
    // A new code ends this session, and with it the chats that wait here.
    expect(screen.queryByRole("button", { name: "重新生成二维码" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "确认导入" }));
    const dialog = await screen.findByRole("dialog");
    await user.click(within(dialog).getByRole("button", { name: "选择项目文件夹" }));
    await user.click(within(dialog).getByRole("button", { name: "导入" }));
    expect(await screen.findByRole("button", { name: "重新生成二维码" })).toBeTruthy();
  } finally {
    vi.useRealTimers();
  }
});

const openSession = {
  receive: async (user: UserEvent) =>
    user.click(await screen.findByRole("button", { name: /导入聊天记录/ })),
  send: async (user: UserEvent) => {
    await user.click(await screen.findByRole("button", { name: /导出聊天记录/ }));
    await user.click(await screen.findByRole("checkbox", { name: /修复登录/ }));
    await user.click(screen.getByRole("button", { name: "下一步" }));
  },
};

test.each(["receive", "send"] as const)(
  "a status that cannot be read is shown, and asking goes on (%s)",
  async (direction) => {
    const calls = backEnd();
    let failing = true;
    fakeBridge.handle("codex_chat_transfer_status", () => {
      calls.push({ command: "status", args: null });
      if (failing) throw "暂时无法读取传输状态。";
      return { status: "waiting" };
    });
    const { user } = renderInFrame(<ChatHistoryPage accountId="u1" />);
    await openSession[direction](user);
    expect((await screen.findByRole("alert")).textContent).toContain("暂时无法读取传输状态。");
    const asked = calls.filter((call) => call.command === "status").length;
    failing = false;
    await vi.waitFor(
      () => expect(calls.filter((call) => call.command === "status").length).toBeGreaterThan(asked),
      { timeout: 2500 },
    );
  },
);

test("a send that the phone completed stays completed when its code runs out", async () => {
  const calls = backEnd();
  let status = "transferring";
  fakeBridge.handle("codex_chat_transfer_status", () => {
    calls.push({ command: "status", args: null });
    return { status, completed: status === "transferring" ? 0 : 1, total: 1 };
  });
  const { user } = renderInFrame(<ChatHistoryPage accountId="u1" />);
  await user.click(await screen.findByRole("button", { name: /导出聊天记录/ }));
  await user.click(await screen.findByRole("checkbox", { name: /修复登录/ }));
  await user.click(screen.getByRole("button", { name: "下一步" }));
  expect(await screen.findByText("正在传输 0/1")).toBeTruthy();
  status = "completed";
  expect(await screen.findByText("已保存到手机", {}, { timeout: 2500 })).toBeTruthy();
  // Ten minutes after it opened the back end reports every session expired.
  status = "expired";
  // Asked twice more, so that the first "expired" answer has been taken in.
  const asked = calls.filter((call) => call.command === "status").length;
  await vi.waitFor(
    () =>
      expect(calls.filter((call) => call.command === "status").length).toBeGreaterThan(asked + 1),
    { timeout: 3500 },
  );
  await act(() => Promise.resolve());
  expect(screen.getByText("已保存到手机")).toBeTruthy();
  expect(screen.queryByText("二维码已过期")).toBeNull();
  await user.click(screen.getByRole("button", { name: "完成" }));
  expect(await screen.findByText("管理本机聊天记录。")).toBeTruthy();
});

test("a title or folder cut to the row's width can be read whole", async () => {
  const title = `请帮我检查${"这个很长的问题".repeat(40)}`;
  const folder = `~/${"a-long-folder-name-".repeat(12)}shop`;
  backEnd({
    status: "completed",
    threads: [{ ...thread("t1", title, 10), groupDisplayCwd: folder }],
  });
  fakeBridge.handle("preview_received_chatpack", () => ({
    title,
    projectName: null,
    matchedProjectName: null,
    matchKind: "none",
    suggestedWorkDir: null,
    suggestedWorkDirExists: false,
  }));
  const whole = (text: string) => screen.getByText(text).closest("[title]")?.getAttribute("title");
  const { user } = renderInFrame(<ChatHistoryPage accountId="u1" />);
  await user.click(await screen.findByRole("button", { name: /导出聊天记录/ }));
  await user.click(await screen.findByRole("checkbox", { name: /请帮我检查/ }));
  expect(whole(title)).toBe(title);
  expect(whole(folder)).toBe(folder);
  // The list of what reached the phone.
  await user.click(screen.getByRole("button", { name: "下一步" }));
  expect(await screen.findByText("已保存到手机")).toBeTruthy();
  expect(whole(title)).toBe(title);
  await user.click(screen.getByRole("button", { name: "完成" }));
  // A chat that the phone sent.
  await user.click(await screen.findByRole("button", { name: /导入聊天记录/ }));
  act(() => fakeBridge.emit("codex-chat-transfer-received", { id: "up-1", bytes: 10 }));
  expect(await screen.findByText(title)).toBeTruthy();
  expect(whole(title)).toBe(title);
});

test("a failed or cancelled export returns to the selection with the same chats", async () => {
  let fail = true;
  const calls = backEnd({
    startLan: () => {
      if (fail) throw "最多选择 50 条聊天记录。";
      return { ...SESSION, conversationCount: 1, totalBytes: 9 };
    },
  });
  const { user } = renderInFrame(<ChatHistoryPage accountId="u1" />);
  await user.click(await screen.findByRole("button", { name: /导出聊天记录/ }));
  await user.click(await screen.findByRole("checkbox", { name: /修复登录/ }));
  expect(screen.getByText("已选择 1 条，电脑原文件 2 KB")).toBeTruthy();
  await user.click(screen.getByRole("button", { name: "下一步" }));
  expect(await screen.findByText("最多选择 50 条聊天记录。")).toBeTruthy();
  expect(screen.getByRole("checkbox", { name: /修复登录/ }).getAttribute("aria-checked")).toBe(
    "true",
  );

  fail = false;
  await user.click(screen.getByRole("button", { name: "下一步" }));
  expect(await screen.findByText("等待手机扫描")).toBeTruthy();
  expect(calls).toContainEqual({
    command: "startLan",
    args: { threadIds: ["t1"], accountId: "u1" },
  });
  await user.click(screen.getByRole("button", { name: "取消" }));
  expect(await screen.findByText("选择需要导出的聊天记录")).toBeTruthy();
  expect(screen.getByRole("checkbox", { name: /修复登录/ }).getAttribute("aria-checked")).toBe(
    "true",
  );
  expect(screen.getByRole("checkbox", { name: /整理样式/ }).getAttribute("aria-checked")).toBe(
    "false",
  );
});

test("without chats the export is disabled; a failed list offers a retry", async () => {
  let fail = true;
  fakeBridge.handle("list_codex_transfer_threads", () => {
    if (fail) throw "暂时无法读取本机聊天记录,请稍后重试。";
    return [];
  });
  const { user } = renderInFrame(<ChatHistoryPage accountId="" />);
  expect(await screen.findByText("暂时无法读取本机聊天记录,请稍后重试。")).toBeTruthy();
  expect(screen.getByText("暂时无法读取，请重试。")).toBeTruthy();
  expect((screen.getByRole("button", { name: /导出聊天记录/ }) as HTMLButtonElement).disabled).toBe(
    true,
  );
  fail = false;
  await user.click(screen.getByRole("button", { name: "重试" }));
  expect(await screen.findByText("当前没有可导出的本机聊天记录。")).toBeTruthy();
});

test("the preparation shows its own progress and ignores an older one's", async () => {
  let finish: (session: unknown) => void = () => {};
  backEnd({ startLan: () => new Promise((done) => (finish = done)) });
  const { user } = renderInFrame(<ChatHistoryPage accountId="u1" />);
  await user.click(await screen.findByRole("button", { name: /导出聊天记录/ }));
  await user.click(await screen.findByRole("checkbox", { name: "全选" }));
  await user.click(screen.getByRole("button", { name: "下一步" }));
  expect(await screen.findByText("正在准备 0/2")).toBeTruthy();
  act(() => {
    fakeBridge.emit("codex-chat-transfer-prepare", { done: 4, total: 5 });
    fakeBridge.emit("codex-chat-transfer-prepare", { done: 1, total: 2 });
    fakeBridge.emit("codex-chat-transfer-prepare", { done: 5, total: 5 });
  });
  expect(screen.getByText("正在准备 1/2")).toBeTruthy();
  expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("50");
  act(() => finish({ ...SESSION, conversationCount: 2, totalBytes: 9 }));
  expect(await screen.findByText("已准备 2 条聊天记录")).toBeTruthy();
});

test("leaving the page ends its open session", async () => {
  const calls = backEnd();
  const { user, unmount } = renderInFrame(<ChatHistoryPage accountId="u1" />);
  await user.click(await screen.findByRole("button", { name: /导入聊天记录/ }));
  await screen.findByText("等待手机发送");
  unmount();
  expect(calls).toContainEqual({ command: "cancel", args: { sessionId: "s1" } });
});

test("the clean-up is not left while it deletes: its back button tells the user to wait", async () => {
  backEnd();

  fakeBridge.handle("scan_codex_archives", () => ({
    projects: [
      {
        cwd: "/home/user/shop",
        displayCwd: "~/shop",
        kind: "folder",
        projectName: null,
        exists: true,
        totalBytes: 2048,
        sessions: [archivedChat("a", "旧的聊天", 1024), archivedChat("b", "更旧的聊天", 1024)],
      },
    ],
    totalBytes: 2048,
    totalCount: 2,
    env: ARCHIVE_ENV,
  }));
  let finish: (answer: unknown) => void = () => {};
  fakeBridge.handle("delete_codex_archives", () => new Promise((done) => (finish = done)));
  navigation.reset(["chattransfer"]);
  const { user } = renderInFrame(<ChatHistoryPage accountId="u1" />);
  await user.click(await screen.findByRole("button", { name: /清理聊天记录/ }));
  await screen.findByText("已归档 2 个聊天,占用 2 KB。");
  await user.click(screen.getByRole("button", { name: "更多操作" }));
  await user.click(await screen.findByRole("menuitem", { name: "删除该项目中的全部聊天" }));
  await user.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "删除" }));
  await screen.findByRole("button", { name: "停止" });

  await user.click(screen.getByRole("button", { name: "返回" }));
  expect(navigation.state.getState().prompt).toEqual({ kind: "busy" });
  expect(screen.getByRole("button", { name: "停止" })).toBeTruthy();

  act(() =>
    finish({
      deleted: 2,
      deletedIds: ["a", "b"],
      freedBytes: 2048,
      cancelled: false,
      failed: null,
    }),
  );
  await screen.findByText("已清理 2 条聊天,回收 2 KB。");
  navigation.dismissPrompt();
  await user.click(screen.getByRole("button", { name: "返回" }));
  expect(await screen.findByText("聊天记录管理")).toBeTruthy();
  expect(navigation.state.getState().prompt).toBeNull();
});
