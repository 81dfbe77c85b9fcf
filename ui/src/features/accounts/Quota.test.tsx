import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { setSession } from "@/frame/session/current";
import { renderInFrame } from "@/frame/testing/render";
import type { QuotaSnapshot } from "./commands";
import { QuotaLine, QuotaPanel } from "./Quota";

let snapshot: QuotaSnapshot;

beforeEach(async () => {
  await setSession({ token: "t", user: { id: "user-1", phone: "13800000000" } });
  snapshot = {
    fetchedAt: 1_700_000_000,
    plan: "plus",
    windows: [
      {
        id: "main:primary_window",
        name: "模型使用",
        seconds: 18_000,
        remainingPercent: 0,
        resetAt: null,
        limited: true,
      },
    ],
    creditBalance: "12.5",
    unlimitedCredits: false,
    resets: { available: 2, applicable: null, expiresAt: null, expirations: [], error: null },
    pendingResetId: null,
  };
  fakeBridge.handle("provider_oauth_quota", () => snapshot);
  fakeBridge.handle("provider_oauth_status", () => ({
    label: "someone@example.com",
    needsLogin: false,
    expiresAt: 0,
  }));
});

test("a reset whose answer was lost is checked with the same request id", async () => {
  let answers = 0;
  fakeBridge.handle<{ requestId: string }>("reset_provider_oauth_quota", ({ requestId }) => {
    if (answers++ === 0) {
      snapshot = { ...snapshot, pendingResetId: requestId };
      throw "额度恢复结果尚未确认。请先刷新额度，再核对同一次恢复请求，避免重复消耗恢复次数。";
    }
    snapshot = { ...snapshot, pendingResetId: null, resets: { ...snapshot.resets, available: 1 } };
    return { applied: true, snapshot, message: null };
  });
  const { user } = renderInFrame(<QuotaPanel serviceId="relay-1" />);
  await screen.findByText("剩余 0% · 当前受限");
  screen.getByText("额外额度余额 · 12.5");
  // The same form of a time as everywhere else in the window.
  screen.getByText(/^更新于 \d\d-\d\d \d\d:\d\d$/);

  await user.click(await screen.findByRole("button", { name: "使用重置卡" }));
  // In the editor's panel, which is itself in a dialog, the confirmation stays in the panel.
  let dialog = await screen.findByRole("alert");
  expect(screen.queryByRole("dialog")).toBeNull();
  within(dialog).getByText(/当前可用 2 张/);
  await user.click(within(dialog).getByRole("button", { name: "确认使用重置卡" }));
  await within(dialog).findByText(/额度恢复结果尚未确认/);
  await user.click(within(dialog).getByRole("button", { name: "取消" }));

  await user.click(await screen.findByRole("button", { name: "核对上次恢复" }));
  dialog = await screen.findByRole("alert");
  within(dialog).getByText(/上次恢复的结果尚未确认/);
  await user.click(within(dialog).getByRole("button", { name: "核对上次恢复" }));
  await within(dialog).findByText("额度已恢复。");
  within(dialog).getByRole("button", { name: "关闭" });

  const [first, second] = fakeBridge.callsOf("reset_provider_oauth_quota");
  expect(first?.requestId).toMatch(/^[0-9a-f-]{36}$/);
  expect(second).toEqual({ ...first });
  expect(first?.confirmation).toBe("USE_ONE_CHATGPT_QUOTA_RESET");
  await waitFor(() => expect(screen.getByText("重置卡 · 1 张")).toBeTruthy());
});

test("in the row the confirmation is a dialog, with only its close button once the card is spent", async () => {
  fakeBridge.handle("reset_provider_oauth_quota", () => {
    snapshot = { ...snapshot, resets: { ...snapshot.resets, available: 1 } };
    return { applied: true, snapshot, message: null };
  });
  const { user } = renderInFrame(<QuotaLine serviceId="relay-1" />);
  await user.click(await screen.findByRole("button", { name: "使用重置卡" }));
  const dialog = await screen.findByRole("dialog", { name: "确认使用重置卡" });
  await user.click(within(dialog).getByRole("button", { name: "确认使用重置卡" }));
  await within(dialog).findByText("额度已恢复。");
  expect(within(dialog).queryByRole("button", { name: "确认使用重置卡" })).toBeNull();
  expect(within(dialog).getAllByRole("button", { name: "关闭" }).length).toBeGreaterThan(0);
});

test("a card is spent only by the user who confirmed it", async () => {
  fakeBridge.handle("reset_provider_oauth_quota", () => ({
    applied: true,
    snapshot,
    message: null,
  }));
  const { user } = renderInFrame(<QuotaPanel serviceId="relay-1" />);
  await user.click(await screen.findByRole("button", { name: "使用重置卡" }));
  const dialog = await screen.findByRole("alert");
  // Another user signs in while the confirmation is still on screen.
  const switched = setSession({ token: "t2", user: { id: "user-2", phone: "13900000000" } });
  fireEvent.click(within(dialog).getByRole("button", { name: "确认使用重置卡" }));
  await switched;
  await new Promise((settle) => setTimeout(settle, 50));
  expect(fakeBridge.callsOf("reset_provider_oauth_quota")).toEqual([]);
});

test("a window whose length is unknown is named once", async () => {
  snapshot.windows.push({
    id: "review:primary_window",
    name: "代码审查",
    seconds: null,
    remainingPercent: 40,
    resetAt: null,
    limited: false,
  });
  renderInFrame(<QuotaPanel serviceId="relay-1" />);
  await screen.findByText("模型使用 · 5 小时");
  screen.getByText("代码审查");
  expect(screen.queryByText(/代码审查 · 代码审查/)).toBeNull();
});
