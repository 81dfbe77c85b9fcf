import { expect, test } from "vitest";
import { trayAccount } from "./trayAccount";

test("a team member's account", () => {
  const shown = trayAccount({
    loading: false,
    account: { balance: { amountFen: 123 }, user: { id: "u", phone: "13800138000" } },
    subscription: {
      active: true,
      plan: { name: "专业" },
      window5h: { used: 150, cap: 100, resetAt: null },
      window1w: { used: 5, cap: 0, resetAt: null },
    },
    teams: [{ id: "t", name: "研发" }],
    selectedId: "t",
  });
  expect(shown).toEqual({
    userLabel: "13800138000",
    workspaceName: "团队空间 · 研发",
    workspaces: [
      { id: "personal", name: "个人空间", selected: false },
      { id: "t", name: "团队空间 · 研发", selected: true },
    ],
    planLabel: "专业套餐",
    window5hPercent: 100,
    window1wPercent: null,
    walletLabel: "12,300 算力",
  });
});

test.each([
  [true, "加载中", "加载中"],
  // Failed: the plan is unknown, not none.
  [false, "—", "—"],
])("without the account's data, while loading is %s", (loading, planLabel, walletLabel) => {
  expect(trayAccount({ loading, teams: [], selectedId: "t" })).toMatchObject({
    userLabel: "已登录",
    workspaceName: "团队空间 · —",
    planLabel,
    walletLabel,
  });
});

test("an account whose service holds no plan", () => {
  const shown = trayAccount({ loading: false, subscription: null, teams: [], selectedId: "t" });
  expect(shown.planLabel).toBe("未订阅");
});
