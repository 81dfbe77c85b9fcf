import { act, screen, waitFor, within } from "@testing-library/react";
import { useSyncExternalStore } from "react";
import { beforeEach, expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { setSession } from "@/frame/session/current";
import { fakeService } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import type { RelayService } from "./relay";
import { type RelaySwitch, RelayPage } from "./RelayPage";
import { injectionOf } from "./settings";

const relay = (id: string, name: string, change: Partial<RelayService> = {}): RelayService => ({
  id,
  name,
  baseUrl: `https://${id}.relay.example/v1`,
  websiteUrl: "",
  hasApiKey: true,
  slugKey: id,
  ...change,
});

let services: RelayService[] = [];
const switcher: RelaySwitch = {
  useAdjusting: () => false,
  useActive: () => false,
  chooseBuiltIn: vi.fn(async () => true),
  chooseCustom: vi.fn(async () => true),
  activeEdited: vi.fn(),
};

beforeEach(async () => {
  await setSession({ token: "t", user: { id: "user-1", phone: "13800000000" } });
  services = [relay("alpha", "甲"), relay("beta", "乙")];
  const summary = () => ({ morapelPosition: 0, services });
  fakeBridge.handle("read_custom_relay_config", summary);
  fakeBridge.handle<{ order: { ids: string[] } }>("reorder_custom_relay_services", ({ order }) => {
    services = order.ids.map((id) => services.find((service) => service.id === id) as RelayService);
    return summary();
  });
  fakeBridge.handle<{ config: Partial<RelayService> & { apiKey?: string } }>(
    "save_custom_relay_config",
    ({ config }) => {
      services = [...services, relay("gamma", config.name ?? "", { baseUrl: config.baseUrl })];
      return { id: "gamma", summary: summary() };
    },
  );
  fakeBridge.handle("read_custom_relay_secret", () => ({ baseUrl: "", apiKey: "sk-stored" }));
  fakeBridge.handle("scan_cc_switch_codex_providers", () => ({ installed: false, candidates: [] }));
});

const rowTitles = () =>
  screen.getAllByRole("listitem").map((row) => row.querySelector("p")?.textContent);

test("a relay is chosen only after consent, and the built-in entry stays first", async () => {
  const { user } = renderInFrame(<RelayPage switcher={switcher} />);
  await waitFor(() => expect(rowTitles()).toEqual(["Pelmora", "甲", "乙"]));
  const beta = screen.getAllByRole("listitem")[2] as HTMLElement;
  await user.click(within(beta).getByRole("button", { name: "选择" }));
  const dialog = await screen.findByRole("dialog");
  const confirm = within(dialog).getByRole<HTMLButtonElement>("button", { name: "确认切换" });
  expect(confirm.disabled).toBe(true);
  await user.click(within(dialog).getByRole("checkbox"));
  await user.click(confirm);
  await waitFor(() => expect(switcher.chooseCustom).toHaveBeenCalledWith("beta", "乙"));
});

test("the keyboard moves a relay, and the new order is stored", async () => {
  const { user } = renderInFrame(<RelayPage switcher={switcher} />);
  const handle = await screen.findByRole("button", { name: "拖动排序：甲" });
  handle.focus();
  await user.keyboard(" ");
  await user.keyboard("{ArrowDown}");
  await user.keyboard(" ");
  await waitFor(() =>
    expect(fakeBridge.callsOf("reorder_custom_relay_services")).toEqual([
      { ownerUserId: "user-1", order: { morapelPosition: 0, ids: ["beta", "alpha"] } },
    ]),
  );
  await waitFor(() => expect(rowTitles()).toEqual(["Pelmora", "乙", "甲"]));
});

test("a name that breaks the rules cannot be saved, and a good one is", async () => {
  const { user } = renderInFrame(<RelayPage switcher={switcher} />);
  await user.click(await screen.findByRole("button", { name: "添加供应商" }));
  await user.click(await screen.findByRole("button", { name: "API Key" }));
  const name = await screen.findByPlaceholderText("例如：公司中转、备用供应商");
  const save = screen.getByRole<HTMLButtonElement>("button", { name: "保存" });
  await user.type(
    screen.getByPlaceholderText("https://api.relay.example.com/v1"),
    "https://g.example/v1",
  );
  await user.type(name, "公司/中转");
  expect(save.disabled).toBe(true);
  screen.getByText("仅支持中英文、数字、空格和 - _ .");
  // The count stays beside the error.
  screen.getByText("5/8 个字符");
  await user.clear(name);
  await user.type(name, "公司中转备用线路二");
  screen.getByText("名称最多 8 个字符，请精简后重试");
  screen.getByText("9/8 个字符");
  await user.clear(name);
  await user.type(name, "公司中转");
  await user.type(screen.getByPlaceholderText("sk-..."), "sk-new");
  await user.click(save);
  await waitFor(() => expect(rowTitles()).toEqual(["Pelmora", "甲", "乙", "公司中转"]));
  expect(fakeBridge.callsOf("save_custom_relay_config")[0]).toMatchObject({
    config: { name: "公司中转", baseUrl: "https://g.example/v1", apiKey: "sk-new" },
  });
});

test("cc-switch candidates are imported with their corrected addresses", async () => {
  fakeBridge.handle("scan_cc_switch_codex_providers", () => ({
    installed: true,
    candidates: [
      { id: "c1", name: "丙", baseUrl: "https://c1.example/v1", blocked: null },
      { id: "c2", name: "丁", baseUrl: "https://c2.example/v1", blocked: null },
      { id: "c3", name: "戊", baseUrl: "", blocked: "该配置未包含 API Key，无法导入" },
    ],
  }));
  fakeBridge.handle<{ items: { name: string; baseUrl: string }[] }>(
    "import_cc_switch_codex_providers",
    ({ items }) => {
      services = [...services, ...items.map((item, i) => relay(`n${i}`, item.name, item))];
      return { imported: items.length, skipped: [], summary: { morapelPosition: 0, services } };
    },
  );
  const { user } = renderInFrame(<RelayPage switcher={switcher} />);
  await user.click(await screen.findByRole("button", { name: "从 CC Switch 导入供应商" }));
  const dialog = await screen.findByRole("dialog");
  await within(dialog).findByText("该配置未包含 API Key，无法导入");
  const second = within(dialog).getByRole("textbox", { name: "丁" });
  await user.clear(second);
  const confirm = within(dialog).getByRole("button", { name: "导入 1 项" });
  await user.type(second, "https://fixed.example/v1");
  await user.click(within(dialog).getByRole("button", { name: "导入 2 项" }));
  await within(dialog).findByText("已导入 2 项，可在列表中选择使用。");
  expect(confirm.isConnected).toBe(false);
  expect(fakeBridge.callsOf("import_cc_switch_codex_providers")[0]?.items).toEqual([
    { id: "c1", name: "丙", baseUrl: "https://c1.example/v1" },
    { id: "c2", name: "丁", baseUrl: "https://fixed.example/v1" },
  ]);
  await user.keyboard("{Escape}");
  await waitFor(() => expect(rowTitles()).toEqual(["Pelmora", "甲", "乙", "丙", "丁"]));
});

test("models chosen in the editor are kept for the menu when the relay is saved", async () => {
  fakeBridge.handle("list_custom_relay_models", () => ({
    ok: true,
    models: ["gpt-5.2", "qwen-max"],
    message: "",
    defaultModel: "gpt-5.2",
  }));
  fakeBridge.handle<{ config: { id: string } }>("save_custom_relay_config", ({ config }) => ({
    id: config.id,
    summary: { morapelPosition: 0, services },
  }));
  const { user } = renderInFrame(<RelayPage switcher={switcher} />);
  const alpha = (await screen.findAllByRole("listitem"))[1] as HTMLElement;
  await user.click(within(alpha).getByRole("button", { name: "编辑" }));
  const dialog = await screen.findByRole("dialog");
  await user.click(await within(dialog).findByRole("button", { name: "添加模型 qwen-max" }));
  await user.type(within(dialog).getByRole("textbox", { name: "手动输入模型名称" }), "m-1{Enter}");
  await user.click(within(dialog).getByRole("button", { name: "保存" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  expect(fakeBridge.callsOf("save_custom_relay_config")[0]).toMatchObject({
    config: { id: "alpha", apiKey: "sk-stored" },
  });
  expect(injectionOf("alpha").customModels).toEqual(["qwen-max", "m-1"]);
});

test("signing an account in again keeps the models chosen in its editor", async () => {
  services = [relay("acct", "账号", { oauth: { provider: "chatgpt", accountId: "a-1" } })];
  fakeBridge.handle("list_custom_relay_models", () => ({
    ok: true,
    models: ["gpt-5.2"],
    message: "",
    defaultModel: "gpt-5.2",
  }));
  fakeBridge.handle("provider_oauth_status", () => ({
    label: "someone@example.com",
    needsLogin: true,
    expiresAt: 0,
  }));
  fakeBridge.handle("start_provider_oauth", () => ({
    loginId: "login-1",
    userCode: "ABCD-EFGH",
    verificationUri: "https://auth.example/device",
    expiresAt: Date.now() / 1000 + 600,
    interval: 0,
  }));
  fakeBridge.handle("poll_provider_oauth", () => ({
    interval: 1,
    saved: { id: "acct", summary: { morapelPosition: 0, services } },
  }));
  const { user } = renderInFrame(<RelayPage switcher={switcher} />);
  const row = (await screen.findAllByRole("listitem"))[1] as HTMLElement;
  await user.click(within(row).getByRole("button", { name: "编辑" }));
  const dialog = await screen.findByRole("dialog");
  await user.type(within(dialog).getByRole("textbox", { name: "手动输入模型名称" }), "m-2{Enter}");
  await user.click(await within(dialog).findByRole("button", { name: "重新登录" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  expect(injectionOf("acct").customModels).toEqual(["m-2"]);
});

test("once its account signs in again, the row asks for the quota again at once", async () => {
  services = [relay("acct", "账号", { oauth: { provider: "chatgpt", accountId: "a-1" } })];
  let lapsed = true;
  fakeBridge.handle("provider_oauth_quota", () => {
    if (lapsed) throw "账号授权已失效，请在 Pelmora Switch 中重新登录该账号。";
    return {
      fetchedAt: 1_700_000_000,
      plan: "plus",
      windows: [
        {
          id: "main:primary_window",
          name: "模型使用",
          seconds: 18_000,
          remainingPercent: 80,
          resetAt: null,
          limited: false,
        },
      ],
      creditBalance: null,
      unlimitedCredits: false,
      resets: { available: 0, applicable: null, expiresAt: null, expirations: [], error: null },
      pendingResetId: null,
    };
  });
  fakeBridge.handle("list_custom_relay_models", () => ({
    ok: true,
    models: [],
    message: "",
    defaultModel: "gpt-5.2",
  }));
  fakeBridge.handle("provider_oauth_status", () => ({
    label: "someone@example.com",
    needsLogin: lapsed,
    expiresAt: 0,
  }));
  fakeBridge.handle("start_provider_oauth", () => ({
    loginId: "login-1",
    userCode: "ABCD-EFGH",
    verificationUri: "https://auth.example/device",
    expiresAt: Date.now() / 1000 + 600,
    interval: 0,
  }));
  fakeBridge.handle("poll_provider_oauth", () => {
    lapsed = false;
    return { interval: 1, saved: { id: "acct", summary: { morapelPosition: 0, services } } };
  });
  const { user } = renderInFrame(<RelayPage switcher={switcher} />);
  const row = (await screen.findAllByRole("listitem"))[1] as HTMLElement;
  await within(row).findByText("额度获取失败");
  await user.click(within(row).getByRole("button", { name: "编辑" }));
  const dialog = await screen.findByRole("dialog");
  await user.click(await within(dialog).findByRole("button", { name: "重新登录" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  // Not a minute later, at the row's next round: what it showed was the lapsed sign-in's.
  await within(row).findByText("5 小时 · 剩余 80%");
  expect(within(row).queryByText("额度获取失败")).toBeNull();
});

test("the rows wait while the panel checks whether inject mode may be chosen", async () => {
  let release = () => {};
  let checks = 0;
  fakeService.answer("GET /api/account/overview", async () => {
    if (checks++ > 0) await new Promise<void>((done) => (release = done));
    return { account: { balance: { amountFen: 100 } }, subscription: { active: true } };
  });
  const { user } = renderInFrame(<RelayPage switcher={switcher} />);
  const inject = await screen.findByRole<HTMLButtonElement>("button", { name: /在模型菜单中切换/ });
  await waitFor(() => expect(inject.disabled).toBe(false));
  const alpha = screen.getAllByRole("listitem")[1] as HTMLElement;
  const choose = within(alpha).getByRole<HTMLButtonElement>("button", { name: "选择" });
  await user.click(inject);
  await waitFor(() => expect(choose.disabled).toBe(true));
  expect(within(alpha).getByRole<HTMLButtonElement>("button", { name: "删除" }).disabled).toBe(
    true,
  );
  release();
  await screen.findByText("已切换。请在供应商的编辑弹窗中配置模型。");
});

test("an open editor waits while the service starts or stops", async () => {
  let adjusting = false;
  const listeners = new Set<() => void>();
  const starting: RelaySwitch = {
    ...switcher,
    useAdjusting: () =>
      useSyncExternalStore(
        (listener) => (listeners.add(listener), () => listeners.delete(listener)),
        () => adjusting,
      ),
  };
  const setAdjusting = (value: boolean) => {
    adjusting = value;
    act(() => listeners.forEach((listener) => listener()));
  };
  const { user } = renderInFrame(<RelayPage switcher={starting} />);
  const alpha = (await screen.findAllByRole("listitem"))[1] as HTMLElement;
  await user.click(within(alpha).getByRole("button", { name: "编辑" }));
  const dialog = await screen.findByRole("dialog");
  const save = within(dialog).getByRole<HTMLButtonElement>("button", { name: "保存" });
  const name = within(dialog).getByPlaceholderText<HTMLInputElement>("例如：公司中转、备用供应商");
  await waitFor(() => expect(save.disabled).toBe(false));
  setAdjusting(true);
  expect(save.disabled).toBe(true);
  expect(name.disabled).toBe(true);
  setAdjusting(false);
  await waitFor(() => expect(save.disabled).toBe(false));
});

test("opening a relay's editor clears the page's last error", async () => {
  fakeBridge.handle("reorder_custom_relay_services", () => {
    throw "排序保存失败";
  });
  const { user } = renderInFrame(<RelayPage switcher={switcher} />);
  const handle = await screen.findByRole("button", { name: "拖动排序：甲" });
  handle.focus();
  await user.keyboard(" {ArrowDown} ");
  await screen.findByText(/排序保存失败/);
  const alpha = screen.getAllByRole("listitem")[1] as HTMLElement;
  await user.click(within(alpha).getByRole("button", { name: "编辑" }));
  await user.click(await screen.findByRole("button", { name: "取消" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  expect(screen.queryByText(/排序保存失败/)).toBeNull();
});

test("a list that can no longer be read when the page opens again says so", async () => {
  const first = renderInFrame(<RelayPage switcher={switcher} />);
  await screen.findByText("甲");
  first.unmount();
  fakeBridge.handle("read_custom_relay_config", () => {
    throw "已保存的自定义中转配置无法读取，请清除后重新配置";
  });
  const { user } = renderInFrame(<RelayPage switcher={switcher} />);
  await screen.findByText("已保存的自定义中转配置无法读取，请清除后重新配置");
  // The rows kept from before stay, and opening an editor clears the page's error as usual.
  const alpha = screen.getAllByRole("listitem")[1] as HTMLElement;
  await user.click(within(alpha).getByRole("button", { name: "编辑" }));
  await user.click(await screen.findByRole("button", { name: "取消" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  expect(screen.queryByText("已保存的自定义中转配置无法读取，请清除后重新配置")).toBeNull();
});

test("a reorder that fails says why, even when the list cannot be read again", async () => {
  fakeBridge.handle("reorder_custom_relay_services", () => {
    throw "排序保存失败";
  });
  const { user } = renderInFrame(<RelayPage switcher={switcher} />);
  const handle = await screen.findByRole("button", { name: "拖动排序：甲" });
  fakeBridge.handle("read_custom_relay_config", () => {
    throw "无法读取已保存的自定义中转配置";
  });
  handle.focus();
  await user.keyboard(" {ArrowDown} ");
  await screen.findByText(/排序保存失败/);
  expect(rowTitles()).toEqual(["Pelmora", "甲", "乙"]);
  expect(screen.queryByText("无法读取已保存的自定义中转配置")).toBeNull();
});

test("without a plan or credit, the panel offers the billing pages where it was given them", async () => {
  fakeService.answer("GET /api/account/overview", async () => ({
    account: { balance: { amountFen: 0 } },
    subscription: { active: false },
  }));
  const getPlan = vi.fn();
  const topUp = vi.fn();
  const own = renderInFrame(<RelayPage switcher={switcher} getPlan={getPlan} topUp={topUp} />);
  await screen.findByText("当前空间没有有效订阅或可用算力，无法启用「在模型菜单中切换」。");
  expect(screen.queryByText(/请联系团队管理员处理/)).toBeNull();
  await own.user.click(screen.getByRole("button", { name: "查看套餐" }));
  await own.user.click(screen.getByRole("button", { name: "充值算力" }));
  expect([getPlan.mock.calls.length, topUp.mock.calls.length]).toEqual([1, 1]);
  own.unmount();

  // A team member who may not buy for the team is sent to its administrator instead.
  renderInFrame(<RelayPage switcher={switcher} />);
  await screen.findByText(
    "当前团队没有有效订阅或可用算力，无法启用「在模型菜单中切换」。请联系团队管理员处理。",
  );
  expect(screen.queryByRole("button", { name: "查看套餐" })).toBeNull();
  expect(screen.queryByRole("button", { name: "充值算力" })).toBeNull();
});
