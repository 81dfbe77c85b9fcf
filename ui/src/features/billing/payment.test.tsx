import { screen, waitFor, within } from "@testing-library/react";
import { focusManager } from "@tanstack/react-query";
import { beforeEach, expect, test, vi } from "vitest";
import { ErrorBoundary } from "@/frame/ErrorBoundary";
import { queryClient } from "@/frame/queryClient";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { navigate, navigateAfresh, navigation } from "@/frame/navigation";
import { fakeService, Reply } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { selectWorkspace } from "@/frame/session/workspace";
import { amountFen, amountInput, compactCount, conversationCount } from "./amounts";
import { Billing } from "./Billing";
import { BillingView } from "./BillingView";
import { BoostDialog } from "./BoostDialog";
import { RechargePanel } from "./RechargePanel";
import { TeamBillingSummary, TeamSeatsPanel } from "./TeamSeats";

const PAY_URL = "https://pay.example/checkout/1";
let statuses: (object | Reply)[];

beforeEach(() => {
  localStorage.setItem("pelmora.rechargeIntro.v1", "1");
  fakeBridge.handle("plugin:opener|open_url", () => null);
  statuses = [];
  fakeService.answer("GET /api/account/overview", () => ({
    account: { balance: { amountFen: 12_800 } },
    subscription: {
      active: true,
      plan: { id: "pro-30", name: "专业", tier: "专业", periodDays: 30 },
    },
    usage: null,
  }));
  fakeService.answer("GET /api/billing/records", () => ({ items: [] }));
  fakeService.answer("GET /api/billing/redeem/records", () => ({ items: [] }));
  fakeService.answer(
    "GET /api/billing/order/o1",
    () => statuses.shift() ?? { orderId: "o1", status: "pending" },
  );
});

const placed = (amountFen: number, payUrl = PAY_URL) => ({ orderId: "o1", payUrl, amountFen });

test.each([
  ["0.5", 50],
  ["1", 100],
  ["9.999", 1000],
  ["0.995", 100],
  ["1.005", 101],
  ["1..2", null],
  ["", null],
])("the amount %s is %s fen", (text, fen) => {
  expect(amountFen(text)).toBe(fen);
});

test("typed amounts keep digits and points, and estimates read compactly", () => {
  expect(amountInput("¥1,000")).toBe("1000");
  expect([compactCount(200_000), compactCount(15_000), compactCount(812)]).toEqual([
    "20万",
    "1.5万",
    "812",
  ]);
  expect([conversationCount(80 * 2_500), conversationCount(2_345 * 2_500)]).toEqual([80, 2_300]);
});

async function payFor(text: string) {
  const view = renderInFrame(<RechargePanel workspaceKind="personal" onPaid={() => {}} />);
  const { user } = view;
  await user.type(screen.getByLabelText("充值金额"), text);
  await user.click(screen.getByRole("button", { name: /^支付 / }));
  const dialog = await screen.findByRole("dialog");
  await user.click(
    within(dialog).getByRole("checkbox", { name: "我已阅读并同意《Pelmora 充值服务协议》" }),
  );
  await user.click(within(dialog).getByRole("button", { name: "确认并打开支付宝" }));
  return view;
}

test("a recharge opens its payment page, survives a failed first poll, and counts once paid", async () => {
  fakeService.answer("POST /api/billing/recharge", ({ body }) =>
    placed((body as { amountFen: number }).amountFen),
  );
  // The first answer is lost.
  statuses = [
    new Reply(502),
    { orderId: "o1", status: "pending" },
    { orderId: "o1", status: "paid" },
  ];

  await payFor("12.5");

  expect(fakeService.requestsTo("/api/billing/recharge")[0]?.body).toEqual({
    amountFen: 1250,
    method: "alipay",
  });
  await screen.findByText("去浏览器完成支付");
  expect(fakeBridge.callsOf("plugin:opener|open_url")).toEqual([{ url: PAY_URL }]);
  await screen.findByText("充值成功", {}, { timeout: 6_000 });
  expect(fakeService.requestsTo("/api/billing/order/o1").length).toBe(3);
});

test("the order is followed while the window is left for the browser", async () => {
  fakeService.answer("POST /api/billing/recharge", () => placed(100));
  statuses = [
    { orderId: "o1", status: "pending" },
    { orderId: "o1", status: "paid" },
  ];
  focusManager.setFocused(false);
  try {
    await payFor("1");
    await screen.findByText("充值成功", {}, { timeout: 6_000 });
  } finally {
    focusManager.setFocused(undefined);
  }
});

test("a recharge paid without being credited shows the exception, not success", async () => {
  fakeService.answer("POST /api/billing/recharge", () => placed(100));
  statuses = [{ orderId: "o1", status: "paid", exceptionState: "pending" }];
  await payFor("1");
  await screen.findByText("支付已完成,但本次开通未成功");
  expect(screen.queryByText("充值成功")).toBeNull();
});

test("an answer that cannot be paid opens nothing and says so", async () => {
  fakeService.answer("POST /api/billing/recharge", () => placed(100, "alipay://pay"));
  await payFor("1");
  await within(screen.getByRole("dialog")).findByText(
    "支付暂时无法发起,请稍后重试;若持续如此请联系客服。",
  );
  expect(fakeBridge.callsOf("plugin:opener|open_url")).toEqual([]);
});

/** The user owns the team 星河, chosen, which holds no seats yet. */
function ownTeamWithoutSeats() {
  selectWorkspace("team");
  fakeService.answer("GET /api/team/workspaces", () => ({
    workspaces: [{ id: "team", name: "星河", role: "owner" }],
    activeWorkspaceId: "team",
  }));
  fakeService.answer("GET /api/team/workspaces/team/billing", () => ({
    seats: [],
    balance: { amountFen: 0 },
  }));
}

const seatPlan = {
  id: "seat-30",
  name: "标准",
  tier: "标准",
  periodDays: 30,
  priceFen: 30_000,
  cap5h: 1,
  cap1w: 1,
};

test.each([
  {
    panel: "the recharge panel",
    path: "POST /api/billing/recharge",
    render: () => <RechargePanel workspaceKind="personal" onPaid={() => {}} />,
    async fill(user: ReturnType<typeof renderInFrame>["user"]) {
      await user.type(screen.getByLabelText("充值金额"), "10");
    },
  },
  {
    panel: "the seats panel",
    path: "POST /api/team/seats/subscribe",
    render: () => {
      ownTeamWithoutSeats();
      return <TeamSeatsPanel plans={[seatPlan]} />;
    },
    async fill(user: ReturnType<typeof renderInFrame>["user"]) {
      await user.click(await screen.findByRole("button", { name: "增加席位" }));
      await user.click(screen.getByRole("button", { name: "增加席位" }));
    },
  },
])(
  "a purchase that $panel has refused says why in its confirmation and below the form",
  async ({ path, render, fill }) => {
    fakeService.answer(path, () => Reply.refusal(409, "busy", "订单创建过于频繁"));
    const { user } = renderInFrame(render());
    await fill(user);
    await user.click(screen.getByRole("button", { name: /^支付 ¥/ }));
    const dialog = await screen.findByRole("dialog");
    await user.click(within(dialog).getByRole("checkbox"));
    await user.click(within(dialog).getByRole("button", { name: "确认并打开支付宝" }));

    await within(dialog).findByText("订单创建过于频繁");
    expect(screen.getAllByText("订单创建过于频繁")).toHaveLength(2);
    await user.click(within(dialog).getByRole("button", { name: "取消" }));
    await waitFor(() => expect(screen.queryByText("订单创建过于频繁")).toBeNull());
  },
);

test("the result of a first purchase of two seat plans keeps its months once the seats it bought are counted", async () => {
  selectWorkspace("team");
  fakeService.answer("GET /api/team/workspaces", () => ({
    workspaces: [{ id: "team", name: "星河", role: "owner" }],
    activeWorkspaceId: "team",
  }));
  const plans = [seatPlan, { ...seatPlan, id: "seat-pro", name: "专业", tier: "专业" }];
  let seats: object[] = [];
  fakeService.answer("GET /api/team/workspaces/team/billing", () => ({
    seats,
    balance: { amountFen: 0 },
  }));
  fakeService.answer("POST /api/team/seats/subscribe", () => placed(120_000));
  statuses = [{ orderId: "o1", status: "paid" }];
  const { user } = renderInFrame(<TeamSeatsPanel plans={plans} />);
  for (const more of await screen.findAllByRole("button", { name: "增加席位" })) {
    await user.click(more);
  }
  await user.click(screen.getByRole("button", { name: "增加月份" }));
  seats = plans.map((plan, n) => ({
    id: `s${n}`,
    plan,
    status: "active",
    expiresAt: new Date(Date.now() + 60 * 86_400_000).toISOString(),
    assignedUserId: null,
  }));
  await user.click(screen.getByRole("button", { name: "支付 ¥1200.00" }));
  const dialog = await screen.findByRole("dialog");
  await user.click(within(dialog).getByRole("checkbox"));
  await user.click(within(dialog).getByRole("button", { name: "确认并打开支付宝" }));

  await screen.findByText("团队席位已开通");
  // The refreshed billing holds the seats just bought, so the panel would now add seats.
  await waitFor(() =>
    expect(fakeService.requestsTo("/api/team/workspaces/team/billing").length).toBeGreaterThan(1),
  );
  await waitFor(() => expect(screen.getAllByText("¥300.00 × 1 个席位 × 2 个月")).toHaveLength(2));
  expect(screen.queryByText(/个席位 · 到/)).toBeNull();
});

test("a team chosen before is not billed as a personal space while the list of teams cannot be read", async () => {
  selectWorkspace("team");
  fakeService.answer("GET /api/team/workspaces", () => new Reply(500));
  fakeService.answer("GET /api/subscription/plans", () => ({
    plans: [{ ...seatPlan, id: "pro-30", name: "专业", tier: "专业", priceFen: 20_000 }],
  }));
  navigation.reset(["overview", "billing"]);
  navigate("billing", "plans");
  renderInFrame(<BillingView />);
  await waitFor(() => expect(navigation.state.getState().place.view).toBe("overview"));
  expect(screen.queryByRole("button", { name: /^支付 / })).toBeNull();
});

test("a team's seats are not offered for a first purchase before its billing has answered", async () => {
  selectWorkspace("team");
  fakeService.answer("GET /api/team/workspaces", () => ({
    workspaces: [{ id: "team", name: "星河", role: "owner" }],
    activeWorkspaceId: "team",
  }));
  let answer: (billing: object) => void = () => {};
  fakeService.answer(
    "GET /api/team/workspaces/team/billing",
    () => new Promise((resolve) => (answer = resolve)),
  );
  renderInFrame(<TeamSeatsPanel plans={[seatPlan]} />);
  await waitFor(() =>
    expect(fakeService.requestsTo("/api/team/workspaces/team/billing")).toHaveLength(1),
  );
  expect(screen.getByRole("region", { name: "团队席位套餐" })).toBeTruthy();
  expect(screen.queryByRole("button", { name: "增加席位" })).toBeNull();

  const expiresAt = new Date(Date.now() + 60 * 86_400_000).toISOString();
  const seat = { id: "s0", plan: seatPlan, status: "active", expiresAt, assignedUserId: null };
  answer({ seats: [seat], balance: { amountFen: 0 } });
  expect(await screen.findByText("团队续费")).toBeTruthy();
});

test("below ¥1 the pay button waits", async () => {
  const { user } = renderInFrame(<RechargePanel workspaceKind="team" onPaid={() => {}} />);
  await user.type(screen.getByLabelText("充值金额"), "0.5");
  expect(screen.getByText("最低充值金额 ¥1。")).toBeTruthy();
  expect((screen.getByRole("button", { name: "请输入金额" }) as HTMLButtonElement).disabled).toBe(
    true,
  );
});

test("a subscription paid without being provided shows the exception, not success", async () => {
  fakeService.answer("GET /api/subscription/plans", () => ({
    plans: [
      {
        id: "max-30",
        name: "旗舰",
        tier: "旗舰",
        periodDays: 30,
        priceFen: 150_000,
        cap5h: 1,
        cap1w: 1,
      },
    ],
  }));
  fakeService.answer("GET /api/account/overview", () => ({
    account: { balance: { amountFen: 0 } },
    subscription: { active: false, plan: null },
    usage: null,
  }));
  fakeService.answer("POST /api/subscription/subscribe", () => placed(150_000));
  statuses = [{ orderId: "o1", status: "paid", exceptionState: "pending" }];
  const { user } = renderInFrame(<Billing />);

  await user.click(await screen.findByRole("button", { name: "支付 ¥1500.00" }));
  const dialog = await screen.findByRole("dialog");
  await user.click(within(dialog).getByRole("checkbox"));
  await user.click(within(dialog).getByRole("button", { name: "确认并打开支付宝" }));

  await screen.findByText("支付已完成,但本次开通未成功");
  expect(screen.queryByText("订阅成功")).toBeNull();
  await user.click(screen.getByRole("button", { name: "完成" }));
  await waitFor(() => expect(screen.queryByText("支付已完成,但本次开通未成功")).toBeNull());
});

/** A 30-day plan of the tier, named after it. */
const plan = (id: string, tier: string, priceFen: number) => ({
  id,
  name: tier,
  tier,
  periodDays: 30,
  priceFen,
  cap5h: 1,
  cap1w: 1,
});

test("an upgrade that the service refuses on opening says why, in the dialog named for its plan", async () => {
  fakeService.answer("GET /api/subscription/plans", () => ({
    plans: [plan("pro-30", "专业", 60_000), plan("max-30", "旗舰", 150_000)],
  }));
  // The offer's own preview fails, so its button stays usable; the dialog asks afresh.
  const previews: (object | Reply)[] = [
    new Reply(500),
    { upgradable: false, reason: "diff_too_small" },
  ];
  fakeService.answer("POST /api/subscription/upgrade/preview", () => previews.shift()!);
  const { user } = renderInFrame(<Billing />);

  await user.click(await screen.findByRole("tab", { name: "旗舰套餐" }));
  await user.click(await screen.findByRole("button", { name: "补差价升级" }));

  const dialog = await screen.findByRole("dialog", { name: "升级到 旗舰套餐" });
  await within(dialog).findByText("剩余时间的补差价过低,暂不支持升级。");
  expect(within(dialog).getByText("暂时无法升级")).toBeTruthy();
  await user.click(within(dialog).getByRole("button", { name: "知道了" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
});

test("a paid recharge shows the balance read after it", async () => {
  fakeService.answer("GET /api/subscription/plans", () => ({ plans: [] }));
  fakeService.answer("POST /api/billing/recharge", () => placed(100));
  statuses = [{ orderId: "o1", status: "paid" }];
  const { user } = renderInFrame(<Billing initialTab="recharge" />);
  await user.type(await screen.findByLabelText("充值金额"), "1");

  let answer: () => void = () => {};
  fakeService.answer(
    "GET /api/account/overview",
    () =>
      new Promise((resolve) => {
        answer = () => resolve({ account: { balance: { amountFen: 12_900 } }, usage: null });
      }),
  );
  const asked = fakeService.requestsTo("/api/account/overview").length;
  await user.click(screen.getByRole("button", { name: "支付 ¥1.00" }));
  const dialog = await screen.findByRole("dialog");
  await user.click(within(dialog).getByRole("checkbox"));
  await user.click(within(dialog).getByRole("button", { name: "确认并打开支付宝" }));
  await waitFor(() =>
    expect(fakeService.requestsTo("/api/account/overview").length).toBeGreaterThan(asked),
  );
  expect(screen.queryByText("充值成功")).toBeNull();

  answer();
  const result = (await screen.findByText("充值成功")).closest(".surface") as HTMLElement;
  expect(within(result).getByText("余额已刷新。")).toBeTruthy();
  expect(result.textContent).toContain("1,290,000");
});

test("a paid upgrade names the plan the service reports after it, not the one held before", async () => {
  const overview = (held: object) => ({
    account: { balance: { amountFen: 0 } },
    subscription: { active: true, plan: held, expiresAt: "2026-08-01T00:00:00Z" },
  });
  fakeService.answer("GET /api/subscription/plans", () => ({
    plans: [plan("pro-30", "专业", 60_000), plan("max-30", "旗舰", 150_000)],
  }));
  fakeService.answer("GET /api/account/overview", () => overview(plan("pro-30", "专业", 60_000)));
  fakeService.answer("POST /api/subscription/upgrade/preview", () => ({
    upgradable: true,
    quote: {
      fromPlanName: "专业",
      toPlanName: "旗舰",
      diffFen: 30_000,
      refundFen: 20_000,
      expiresAt: "2026-08-01T00:00:00Z",
      remainingDays: 10,
      boostPacks: 0,
    },
  }));
  fakeService.answer("POST /api/subscription/upgrade", () => placed(30_000));
  statuses = [{ orderId: "o1", status: "paid" }];
  const { user } = renderInFrame(<Billing />);
  await user.click(await screen.findByRole("tab", { name: "旗舰套餐" }));
  await user.click(await screen.findByRole("button", { name: "补差价升级 · ¥300.00" }));
  const dialog = await screen.findByRole("dialog", { name: "升级到 旗舰套餐" });
  await user.click(await within(dialog).findByRole("checkbox"));

  // The overview that follows the payment is slow to come.
  let answer: () => void = () => {};
  fakeService.answer(
    "GET /api/account/overview",
    () =>
      new Promise((resolve) => (answer = () => resolve(overview(plan("max-30", "旗舰", 150_000))))),
  );
  const asked = fakeService.requestsTo("/api/account/overview").length;
  await user.click(within(dialog).getByRole("button", { name: "确认升级 · 支付 ¥300.00" }));
  await waitFor(() =>
    expect(fakeService.requestsTo("/api/account/overview").length).toBeGreaterThan(asked),
  );
  expect(screen.queryByText("升级成功")).toBeNull();
  expect(screen.queryByText(/已从「专业套餐」升级到「专业套餐」/)).toBeNull();

  answer();
  await screen.findByText("升级成功");
  expect(screen.getByText("已从「专业套餐」升级到「旗舰套餐」。")).toBeTruthy();
});

test.each([
  ["an answer of 500", "服务暂时不可用,请稍后再试", "服务暂时不可用,请稍后再试"],
  ["no answer", "网络连接失败,请检查网络后重试", "未连接中转站,套餐暂时不可用"],
])(
  "a billing page whose overview gets %s says so, names no plan in place of the real one, and offers none to buy",
  async (_, failure, plansFailure) => {
    if (failure.startsWith("网络")) fakeService.cutOff("GET /api/account/overview", "connect");
    else fakeService.answer("GET /api/account/overview", () => new Reply(500));
    fakeService.answer("GET /api/subscription/plans", () => ({
      plans: [{ ...seatPlan, id: "pro-30", name: "专业", tier: "专业", priceFen: 20_000 }],
    }));
    renderInFrame(<Billing />);
    const strip = (await screen.findByText("当前套餐")).closest(".surface") as HTMLElement;
    await within(strip).findByText(failure);
    expect(within(strip).queryByText(/未订阅/)).toBeNull();
    expect(within(strip).getAllByText("—")).toHaveLength(2);
    // Nor is a plan offered for purchase as if the user held none.
    expect(screen.queryByRole("button", { name: /^支付 / })).toBeNull();
    const plans = screen.getByRole("region", { name: "选择套餐" });
    expect(within(plans).getByText(plansFailure)).toBeTruthy();
  },
);

test("a billing page offers no plan to buy before the overview has answered, and the plan held once it has", async () => {
  const held = { id: "pro-30", name: "专业", tier: "专业", periodDays: 30 };
  let answer: (overview: object) => void = () => {};
  fakeService.answer(
    "GET /api/account/overview",
    () => new Promise((resolve) => (answer = resolve)),
  );
  fakeService.answer("GET /api/subscription/plans", () => ({
    plans: [{ ...seatPlan, ...held, priceFen: 20_000 }],
  }));
  renderInFrame(<Billing />);
  await screen.findByRole("tab", { name: "专业套餐" });
  await waitFor(() => expect(fakeService.requestsTo("/api/account/overview")).toHaveLength(1));
  expect(screen.queryByRole("button", { name: /^支付 / })).toBeNull();

  answer({ account: { balance: { amountFen: 0 } }, subscription: { active: true, plan: held } });
  await screen.findByRole("tab", { name: "专业套餐 · 当前" });
  expect(screen.getByRole("region", { name: "升级 / 换套餐" })).toBeTruthy();
  expect(screen.queryByRole("button", { name: /^支付 / })).toBeNull();
});

test.each([
  ["an answer of 500", "服务暂时不可用,请稍后再试", "服务暂时不可用,请稍后再试"],
  ["no answer", "网络连接失败,请检查网络后重试", "未连接中转站,套餐暂时不可用"],
])(
  "a team whose billing gets %s is told so, with no seats counted or offered in place of the real ones",
  async (_, failure, seatsFailure) => {
    selectWorkspace("team");
    fakeService.answer("GET /api/team/workspaces", () => ({
      workspaces: [{ id: "team", name: "星河", role: "owner" }],
      activeWorkspaceId: "team",
    }));
    const billing = "GET /api/team/workspaces/team/billing";
    if (failure.startsWith("网络")) fakeService.cutOff(billing, "connect");
    else fakeService.answer(billing, () => new Reply(500));
    renderInFrame(
      <>
        <TeamBillingSummary />
        <TeamSeatsPanel plans={[seatPlan]} />
      </>,
    );
    const summary = await screen.findByRole("region", { name: "团队计费" });
    await within(summary).findByText(failure);
    expect(within(summary).queryByText("暂无有效席位")).toBeNull();
    expect(within(summary).getAllByText("—")).toHaveLength(4);
    const seats = screen.getByRole("region", { name: "团队席位套餐" });
    await within(seats).findByText(seatsFailure);
    expect(screen.queryByRole("button", { name: "增加席位" })).toBeNull();
  },
);

test("the billing view starts afresh when a notification opens it, not when it is asked for again", async () => {
  fakeService.answer("GET /api/team/workspaces", () => ({
    workspaces: [],
    activeWorkspaceId: null,
  }));
  fakeService.answer("GET /api/subscription/plans", () => ({
    plans: [
      {
        id: "pro-30",
        name: "专业",
        tier: "专业",
        periodDays: 30,
        priceFen: 20_000,
        cap5h: 1,
        cap1w: 1,
      },
    ],
  }));
  navigation.reset(["overview", "billing"]);
  navigate("billing", "plans");
  const { user } = renderInFrame(<BillingView />);
  await user.click(await screen.findByRole("tab", { name: "余额充值" }));
  await screen.findByLabelText("充值金额");

  // The sidebar's billing item, pressed while the view is shown.
  navigate("billing", "plans");
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(screen.getByRole("tab", { name: "余额充值" }).getAttribute("aria-selected")).toBe("true");

  navigateAfresh("billing", "plans");
  await waitFor(() =>
    expect(screen.getByRole("tab", { name: "余额充值" }).getAttribute("aria-selected")).toBe(
      "false",
    ),
  );
});

test("a purchase begun for one team is not sent for another that the service makes current meanwhile", async () => {
  selectWorkspace("a");
  let active = "a";
  fakeService.answer("GET /api/team/workspaces", () => ({
    workspaces: [
      { id: "a", name: "星河", role: "owner" },
      { id: "b", name: "北斗", role: "owner" },
    ],
    activeWorkspaceId: active,
  }));
  fakeService.answer("GET /api/subscription/plans", () => ({ plans: [seatPlan] }));
  for (const id of ["a", "b"]) {
    fakeService.answer(`GET /api/team/workspaces/${id}/billing`, () => ({
      seats: [],
      balance: { amountFen: 0 },
    }));
  }
  fakeService.answer("POST /api/billing/recharge", () => placed(1_000));
  navigation.reset(["overview", "billing"]);
  navigate("billing", "recharge");
  const { user } = renderInFrame(<BillingView />);
  await user.type(await screen.findByLabelText("充值金额"), "10");
  await user.click(screen.getByRole("button", { name: "支付 ¥10.00" }));
  const dialog = await screen.findByRole("dialog");
  expect(within(dialog).getByText("团队额度充值")).toBeTruthy();

  // Another device makes the other team current; the list read again brings that here.
  active = "b";
  await queryClient.invalidateQueries({ queryKey: ["team-workspaces"] });
  await waitFor(() => expect(dialog.isConnected).toBe(false));
  await screen.findByLabelText("充值金额");
  expect(fakeService.requestsTo("/api/billing/recharge")).toEqual([]);
});

test("a team's billing is a row of two tabs, whose panels keep what was entered while the other shows", async () => {
  ownTeamWithoutSeats();
  fakeService.answer("GET /api/subscription/plans", () => ({ plans: [seatPlan] }));
  const { user } = renderInFrame(<Billing workspaceKind="team" initialTab="recharge" />);
  const tabs = await screen.findByRole("tablist", { name: "团队计费" });
  const wallet = within(tabs).getByRole("tab", { name: "钱包充值" });
  expect(wallet.getAttribute("aria-selected")).toBe("true");
  await user.type(screen.getByLabelText("充值金额"), "25");

  await user.click(within(tabs).getByRole("tab", { name: "团队席位套餐" }));
  const seats = screen.getByRole("tabpanel", { name: "团队席位套餐" });
  await user.click(await within(seats).findByRole("button", { name: "增加席位" }));
  expect(screen.getByLabelText("充值金额").closest("[role=tabpanel]")?.hasAttribute("hidden")).toBe(
    true,
  );

  await user.click(wallet);
  expect((screen.getByLabelText("充值金额") as HTMLInputElement).value).toBe("25");
  await user.click(within(tabs).getByRole("tab", { name: "团队席位套餐" }));
  expect(within(seats).getByRole("button", { name: "购买席位数" }).textContent).toBe("1");
});

const offered = {
  id: "pro-30",
  name: "专业",
  periodDays: 30,
  priceFen: 20_000,
  cap5h: 1,
  cap1w: 1,
};

test.each([
  ["plans that are no list", { plans: {} }],
  ["a plan of null", { plans: [null] }],
  ["a plan without its price", { plans: [{ ...offered, priceFen: undefined }] }],
  ["features that are no list", { plans: [{ ...offered, features: "快" }] }],
])("a plan answer with %s reads as a failed read, and the window stays", async (_, answer) => {
  const crashes = vi.spyOn(console, "error").mockImplementation(() => {});
  fakeService.answer("GET /api/subscription/plans", () => answer);
  renderInFrame(
    <ErrorBoundary>
      <Billing />
    </ErrorBoundary>,
  );
  const plans = () => queryClient.getQueryState(["subscription-plans"])?.error;
  await expect.poll(plans).toMatchObject({ code: "parse_error" });
  expect(await screen.findByRole("tab", { name: "余额充值" })).toBeTruthy();
  expect(screen.queryByText(/NaN/)).toBeNull();
  expect(screen.queryByText("界面出错了")).toBeNull();
  crashes.mockRestore();
});

const boost = {
  planName: "专业",
  expiresAt: "2027-01-30T00:00:00Z",
  remainingDays: 30,
  perPackFen: 1_000,
  currentCap5h: 100,
  currentCap1w: 700,
  afterCap5h: 110,
  afterCap1w: 770,
};

test.each([
  ["no price of a pack", { ...boost, perPackFen: undefined }],
  ["no caps after a pack", { ...boost, afterCap5h: null, afterCap1w: null }],
  [
    "an upgrade offer without its price",
    { ...boost, upgradeOption: { thresholdPacks: 1, planName: "旗舰", afterCap1w: 1_000 } },
  ],
])("a boost preview with %s says it failed, not NaN", async (_, answer) => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  fakeService.answer("GET /api/subscription/boost/preview", () => answer);
  renderInFrame(<BoostDialog onClose={() => {}} onPaid={() => {}} />);
  expect((await screen.findByRole("alert")).textContent).toBe("出了点问题,请稍后再试");
  expect(screen.queryByText(/NaN/)).toBeNull();
  vi.restoreAllMocks();
});

test("an upgrade quote without its price fails as an answer, so no offer reads NaN", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const offeredPlan = (id: string, tier: string, priceFen: number) => ({
    ...offered,
    id,
    name: tier,
    tier,
    priceFen,
  });
  fakeService.answer("GET /api/subscription/plans", () => ({
    plans: [offeredPlan("pro-30", "专业", 60_000), offeredPlan("max-30", "旗舰", 150_000)],
  }));
  fakeService.answer("POST /api/subscription/upgrade/preview", () => ({
    upgradable: true,
    quote: { fromPlanName: "专业", toPlanName: "旗舰", refundFen: 100, remainingDays: 20 },
  }));
  const { user } = renderInFrame(<Billing />);
  await user.click(await screen.findByRole("tab", { name: "旗舰套餐" }));
  const previews = () =>
    queryClient.getQueryCache().find({ queryKey: ["upgrade-preview"], exact: false })?.state.error;
  await expect.poll(previews).toMatchObject({ code: "parse_error" });
  expect(await screen.findByRole("button", { name: "补差价升级" })).toBeTruthy();
  expect(screen.queryByText(/NaN/)).toBeNull();
  vi.restoreAllMocks();
});

test("a boost dialog opened again waits for today's preview before it offers to pay", async () => {
  fakeService.answer("GET /api/subscription/boost/preview", () => boost);
  const first = renderInFrame(<BoostDialog onClose={() => {}} onPaid={() => {}} />);
  expect(await screen.findByRole("button", { name: "支付 ¥10.00" })).toBeTruthy();
  first.unmount();
  const kept = () => queryClient.getQueryCache().find({ queryKey: ["boostPreview"] });
  await expect.poll(kept).toBeUndefined();

  // A day later a pack costs a day less, and the answer takes its time.
  let answer!: (preview: object) => void;
  fakeService.answer(
    "GET /api/subscription/boost/preview",
    () => new Promise<object>((settle) => (answer = settle)),
  );
  renderInFrame(<BoostDialog onClose={() => {}} onPaid={() => {}} />);
  const button = await screen.findByRole("button", { name: "购买加量包" });
  expect(button).toHaveProperty("disabled", true);
  expect(screen.queryByText(/剩余 30 天/)).toBeNull();
  answer({ ...boost, remainingDays: 29, perPackFen: 967 });
  expect(await screen.findByRole("button", { name: "支付 ¥9.67" })).toBeTruthy();
  expect(screen.getByText("每份 ¥9.67(¥1/天 × 剩余 29 天)")).toBeTruthy();
});
