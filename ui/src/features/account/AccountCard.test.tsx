import { screen, waitFor } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import { ErrorBoundary } from "@/frame/ErrorBoundary";
import { fakeService, Reply } from "@/frame/service/testing/fakeService";
import { selectWorkspace } from "@/frame/session/workspace";
import { renderInFrame } from "@/frame/testing/render";
import { AccountCard } from "./AccountCard";
import { OverviewView } from "./OverviewView";

let allowOverflow = false;

const overview = () => ({
  account: { balance: { amountFen: 12_800 } },
  subscription: { active: true, plan: { name: "专业" }, allowOverflow },
  usage: null,
});

beforeEach(() => {
  allowOverflow = false;
  selectWorkspace("");
  fakeService.answer("GET /api/usage/summary", () => ({ series: [] }));
});

const overflowSwitch = () => screen.getByRole("switch", { name: "套餐用完自动扣钱包" });

test("an overview that never loaded says so, and shows no plan in place of the real one", async () => {
  fakeService.answer("GET /api/account/overview", () => new Reply(500));
  const { user } = renderInFrame(<AccountCard />);

  await screen.findByText("服务暂时不可用,请稍后再试");
  for (const text of ["未订阅", "开通套餐", "更划算", "生效中", "加载中"]) {
    expect(screen.queryByText(text), text).toBeNull();
  }

  fakeService.answer("GET /api/account/overview", overview);
  await user.click(screen.getByRole("button", { name: "重试" }));
  await screen.findByText("专业套餐");
  expect(screen.getByText("生效中")).toBeTruthy();
  expect(screen.queryByText("服务暂时不可用,请稍后再试")).toBeNull();
});

test("a team chosen before whose list of teams cannot be read is not shown as a personal space without a plan", async () => {
  selectWorkspace("team");
  fakeService.answer("GET /api/team/workspaces", () => new Reply(500));
  fakeService.answer("GET /api/account/overview", () => ({
    account: { balance: { amountFen: 5_000 } },
    subscription: null,
    usage: null,
  }));
  const { user } = renderInFrame(<AccountCard />);

  await screen.findByText("服务暂时不可用,请稍后再试");
  for (const text of ["未订阅", "开通套餐", "更划算"]) {
    expect(screen.queryByText(text), text).toBeNull();
  }

  fakeService.answer("GET /api/team/workspaces", () => ({
    workspaces: [{ id: "team", name: "星河", role: "owner" }],
    activeWorkspaceId: "team",
  }));
  await user.click(screen.getByRole("button", { name: /^更新于/ }));
  await screen.findByText("团队空间");
  expect(screen.queryByText("服务暂时不可用,请稍后再试")).toBeNull();
  expect(screen.queryByText("未订阅")).toBeNull();
});

test("a refresh that fails keeps the last figures known, and says when they were read", async () => {
  fakeService.answer("GET /api/account/overview", overview);
  const { user } = renderInFrame(<AccountCard />);
  const refresh = await screen.findByRole("button", { name: /^更新于 \d\d-\d\d \d\d:\d\d$/ });
  const readAt = refresh.textContent;

  fakeService.answer("GET /api/account/overview", () => new Reply(500));
  await user.click(refresh);
  await screen.findByText("服务暂时不可用,请稍后再试");
  expect(screen.getByText("专业套餐")).toBeTruthy();
  expect(screen.getByText("生效中")).toBeTruthy();
  expect(screen.queryByText("未订阅")).toBeNull();
  expect(screen.getByRole("button", { name: readAt! })).toBeTruthy();
});

test("a change of the overflow switch that fails says so, and the switch shows the service's state", async () => {
  fakeService.answer("GET /api/account/overview", overview);
  // The change arrives, but its answer is lost.
  fakeService.answer("POST /api/subscription/overflow", ({ body }) => {
    allowOverflow = (body as { allow: boolean }).allow;
    return new Reply(502);
  });
  const { user } = renderInFrame(<AccountCard />);
  await screen.findByText("专业套餐");
  expect(overflowSwitch().getAttribute("aria-checked")).toBe("false");

  await user.click(overflowSwitch());
  await screen.findByText("服务暂时不可用,请稍后再试");
  // Read back: the service took the change after all.
  await waitFor(() => expect(overflowSwitch().getAttribute("aria-checked")).toBe("true"));
  expect(fakeService.requestsTo("/api/account/overview").length).toBeGreaterThanOrEqual(2);

  // Refused outright: the switch goes back to what the service holds.
  fakeService.answer("POST /api/subscription/overflow", () =>
    Reply.refusal(409, "plan_expired", "套餐已过期,无法修改"),
  );
  await user.click(overflowSwitch());
  await screen.findByText("套餐已过期,无法修改");
  await waitFor(() => expect(overflowSwitch().getAttribute("aria-checked")).toBe("true"));
  expect(overflowSwitch().hasAttribute("disabled")).toBe(false);
});

test("a change of the overflow switch that the service takes stays shown when its read-back fails", async () => {
  fakeService.answer("GET /api/account/overview", overview);
  fakeService.answer("POST /api/subscription/overflow", ({ body }) => {
    allowOverflow = (body as { allow: boolean }).allow;
    fakeService.answer("GET /api/account/overview", () => new Reply(500));
    return {};
  });
  const { user } = renderInFrame(<AccountCard />);
  await screen.findByText("专业套餐");

  await user.click(overflowSwitch());
  await waitFor(() => expect(fakeService.requestsTo("/api/account/overview").length).toBe(2));
  await screen.findByText("服务暂时不可用,请稍后再试");
  expect(overflowSwitch().getAttribute("aria-checked")).toBe("true");
  expect(overflowSwitch().hasAttribute("disabled")).toBe(false);
});

const PLAN = { active: true, plan: { name: "专业" } };

test.each([
  ["a balance of null", { account: { balance: null, user: { phone: "13800138000" } } }],
  ["a plan without a name", { subscription: { active: true, plan: { name: null } } }],
  ["a quota window without its use", { subscription: { ...PLAN, window5h: { cap: 500 } } }],
  ["today's usage without its hours", { usage: { totalTokens: 5, byModel: [] } }],
  ["today's usage with models of null", { usage: { hourly: [], byModel: null } }],
  [
    "an hour's model of null",
    { usage: { hourly: [{ hour: 0, tokens: 5, costFen: 1, models: [null] }], byModel: [] } },
  ],
  [
    "a model whose name is a record",
    { usage: { hourly: [], byModel: [{ model: { id: "gpt-5.6-sol" }, tokens: 5, costFen: 1 }] } },
  ],
])("an overview with %s fails as an answer, and the window stays", async (_, answer) => {
  const crashes = vi.spyOn(console, "error").mockImplementation(() => {});
  fakeService.answer("GET /api/account/overview", () => answer);
  renderInFrame(
    <ErrorBoundary>
      <OverviewView />
    </ErrorBoundary>,
  );

  await screen.findByText("出了点问题,请稍后再试");
  expect(screen.getByText("今日用量加载失败")).toBeTruthy();
  expect(screen.queryByText("界面出错了")).toBeNull();
  crashes.mockRestore();
});

test.each([
  [" 专业 ", "专业套餐"],
  ["团队套餐 ", "团队套餐"],
])("a plan named %j is shown as %s, as everywhere else", async (name, shown) => {
  fakeService.answer("GET /api/account/overview", () => ({
    subscription: { ...PLAN, plan: { name } },
  }));
  renderInFrame(<AccountCard />);
  await screen.findByText("生效中");
  expect(screen.getByText(shown).textContent).toBe(shown);
});

test("an overview that leaves a part out shows that part as none", async () => {
  fakeService.answer("GET /api/account/overview", () => ({ subscription: PLAN }));
  renderInFrame(<OverviewView />);
  await screen.findByText("专业套餐");
  expect(screen.getByText("—")).toBeTruthy();
});
