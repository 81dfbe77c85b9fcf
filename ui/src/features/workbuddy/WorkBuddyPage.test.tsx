import { screen, waitFor, within } from "@testing-library/react";
import { beforeEach, expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { setSession } from "@/frame/session/current";
import { fakeService } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { saveRelayInjection } from "../relays/settings";
import type { ModelBinding, WorkBuddyStatus } from "./commands";
import { workBuddyStatus as status } from "./testing/status";
import { WorkBuddyPage } from "./WorkBuddyPage";

let current: WorkBuddyStatus;
beforeEach(async () => {
  await setSession({ token: "t", user: { id: "user-1", phone: "13800000000" } });
  current = status();
  fakeService.answer("GET /api/relay/models", () => ({ models: [{ id: "m1" }, { id: "m2" }] }));
  fakeBridge.handle("read_custom_relay_config", () => ({
    morapelPosition: 0,
    services: [
      {
        id: "alpha",
        name: "甲",
        baseUrl: "https://alpha.example/v1",
        websiteUrl: "",
        hasApiKey: true,
        slugKey: "alpha",
      },
    ],
  }));
  saveRelayInjection("alpha", { enabled: false, customModels: ["x1"] });
  fakeBridge.handle("workbuddy_status", () => current);
  fakeBridge.handle<{ models: ModelBinding[] }>("workbuddy_apply", ({ models }) => {
    current = status({
      revision: "r2",
      models: models.map((m) => ({ ...m, menuId: m.model })),
      appliedCount: models.length,
      running: true,
    });
    return current;
  });
});

test("a relay is applied only after consent", async () => {
  const { user } = renderInFrame(<WorkBuddyPage manageProviders={() => {}} />);
  const row = await screen.findByText("甲");
  await user.click(row);
  await waitFor(() => expect(screen.getByText("已选择 1 家供应商 · 1 个模型")).toBeTruthy());
  await user.click(screen.getByRole("button", { name: "应用到 WorkBuddy" }));
  const dialog = within(await screen.findByRole("dialog"));
  expect(dialog.getByText("将供应商接入 WorkBuddy")).toBeTruthy();
  await user.click(dialog.getByRole("checkbox"));
  await user.click(dialog.getByRole("button", { name: "应用到 WorkBuddy" }));
  await waitFor(() => expect(fakeBridge.callsOf("workbuddy_apply").length).toBe(1));
  expect(fakeBridge.callsOf("workbuddy_apply")[0]).toMatchObject({
    ownerUserId: "user-1",
    expectedRevision: "r1",
    models: [{ providerId: "alpha", model: "x1" }],
  });
  await screen.findByText(/配置已写入/);
  await screen.findByText("已写入 1 个模型，本机接入服务运行中");
  expect(screen.getByRole<HTMLButtonElement>("button", { name: "应用到 WorkBuddy" }).disabled).toBe(
    true,
  );
  // Re-detecting with a change not yet applied keeps it, and says so.
  await user.click(screen.getByText("Pelmora"));
  await user.click(screen.getByRole("button", { name: "重新检测" }));
  await screen.findByText("已重新检测，尚未应用的供应商选择已保留，请核对后再次应用。");
  expect(screen.getByText("已选择 2 家供应商 · 3 个模型")).toBeTruthy();
});

test("a deleted relay is named missing until dropped, and removal counts what it kept", async () => {
  current = status({
    models: [
      {
        providerId: "gone",
        model: "g1",
        menuId: "gone--g1",
        supportsToolCall: true,
        supportsImages: false,
        supportsReasoning: false,
      },
    ],
    appliedCount: 1,
    running: true,
  });
  fakeBridge.handle("workbuddy_remove", () => {
    current = status({ revision: "r3" });
    return { retainedCount: 2 };
  });
  const { user } = renderInFrame(<WorkBuddyPage manageProviders={() => {}} />);
  await screen.findByText("部分已接入的供应商已被移除，请取消接入后更新配置。");
  const apply = () => screen.getByRole<HTMLButtonElement>("button", { name: "应用到 WorkBuddy" });
  await user.click(screen.getByText("Pelmora"));
  expect(apply().disabled).toBe(true);
  await user.click(screen.getByRole("button", { name: "取消接入" }));
  expect(screen.queryByText("部分已接入的供应商已被移除，请取消接入后更新配置。")).toBeNull();
  expect(apply().disabled).toBe(false);
  expect(screen.getByRole<HTMLButtonElement>("button", { name: "选择配置目录" }).disabled).toBe(
    true,
  );
  await user.click(screen.getByRole("button", { name: "移除接入" }));
  const dialog = within(await screen.findByRole("dialog"));
  expect(
    dialog.getByText(
      "将移除此目录中由本应用管理且未被您修改的 1 个模型条目，并撤销对应的本机接入。",
    ),
  ).toBeTruthy();
  await user.click(dialog.getByRole("button", { name: "确认移除" }));
  await screen.findByText(
    "接入已移除，保留了 2 个曾在 WorkBuddy 中修改的条目；这些条目中的本机接入地址已失效，请在 WorkBuddy 中核对。",
  );
  expect(fakeBridge.callsOf("workbuddy_remove")).toEqual([
    { ownerUserId: "user-1", configDirectory: "/home/u/.workbuddy", expectedRevision: "r1" },
  ]);
  expect(screen.getByText("尚未应用接入配置")).toBeTruthy();
});

test("nothing is asked of the back end before sign-in", async () => {
  await setSession(null);
  renderInFrame(<WorkBuddyPage manageProviders={() => {}} />);
  await screen.findByText("请先登录后再配置 WorkBuddy。");
  expect(fakeBridge.callsOf("workbuddy_status")).toEqual([]);
});
