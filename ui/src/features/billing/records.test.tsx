import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { ErrorBoundary } from "@/frame/ErrorBoundary";
import { queryClient } from "@/frame/queryClient";
import { fakeService, Reply } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { BillingRecords } from "./BillingRecords";

beforeEach(() => {
  fakeBridge.handle("plugin:opener|open_url", () => null);
  fakeService.answer("GET /api/billing/records", () => ({
    items: [
      {
        orderId: "order-pending-1",
        createdAt: "2026-12-28T10:00:00Z",
        amountFen: 1_000,
        status: "pending",
        kind: "wallet",
      },
    ],
  }));
});

afterEach(() => {
  vi.unstubAllGlobals();
});

test("in a window tall enough to keep the spinner row in sight, every record comes in the end", async () => {
  // As the browser does, each observation begins by saying whether the row is in sight: here always.
  vi.stubGlobal(
    "IntersectionObserver",
    class {
      constructor(private readonly report: IntersectionObserverCallback) {}
      observe() {
        queueMicrotask(() =>
          this.report([{ isIntersecting: true } as IntersectionObserverEntry], this as never),
        );
      }
      disconnect() {}
    },
  );
  fakeService.answer("GET /api/billing/records", () => ({
    items: Array.from({ length: 20 }, (_, n) => ({
      orderId: `order-${n}`,
      createdAt: new Date(Date.UTC(2026, 0, 1, 0, n)).toISOString(),
      amountFen: 100 * (n + 1),
      status: "expired",
      kind: "wallet",
    })),
  }));
  renderInFrame(<BillingRecords includeRedeem={false} />);
  await waitFor(() => expect(screen.getAllByText("已过期")).toHaveLength(20));
});

test("a refused payment or close of a pending order is told in its card, until the next press", async () => {
  fakeService.answer("POST /api/billing/order/order-pending-1/pay", () =>
    Reply.refusal(409, "order_expired", "订单已过期"),
  );
  fakeService.answer("POST /api/billing/order/order-pending-1/cancel", () =>
    Reply.refusal(409, "order_paid", "订单已支付，关闭失败"),
  );
  const { user } = renderInFrame(<BillingRecords includeRedeem={false} />);

  await user.click(await screen.findByRole("button", { name: "继续支付" }));
  expect((await screen.findByRole("alert")).textContent).toContain("订单已过期");

  await user.click(screen.getByRole("button", { name: "关闭订单" }));
  expect((await screen.findByText(/关闭失败/)).getAttribute("role")).toBe("alert");
  expect(screen.queryByText(/订单已过期/)).toBeNull();
});

test.each([
  ["no payment page", {}],
  ["a page of another scheme", { payUrl: "alipays://platformapi/startapp" }],
])("a pending order whose payment answers %s says it cannot be paid now", async (_case, answer) => {
  fakeService.answer("POST /api/billing/order/order-pending-1/pay", () => answer);
  const { user } = renderInFrame(<BillingRecords includeRedeem={false} />);
  await user.click(await screen.findByRole("button", { name: "继续支付" }));
  expect((await screen.findByRole("alert")).textContent).toBe(
    "支付暂时无法发起,请稍后重试;若持续如此请联系客服。",
  );
  expect(fakeBridge.callsOf("plugin:opener|open_url")).toEqual([]);
});

test("an order's reference follows its detail line with the line's own separator", async () => {
  renderInFrame(<BillingRecords includeRedeem={false} />);
  const ref = await screen.findByRole("button", { name: "单号 order-pe" });
  expect(ref.closest("p")?.textContent).toMatch(/ · 钱包充值 · 单号 order-pe$/);
});

test("pressing an order's reference again says it copied for two seconds from that press", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  try {
    renderInFrame(<BillingRecords includeRedeem={false} />);
    const ref = await screen.findByRole("button", { name: "单号 order-pe" });
    const press = () => act(async () => void fireEvent.click(ref));
    await press();
    expect(ref.textContent).toBe("已复制");
    await act(() => vi.advanceTimersByTimeAsync(1_500));
    await press();
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(screen.getByRole("button", { name: "已复制" })).toBe(ref);
    await act(() => vi.advanceTimersByTimeAsync(1_100));
    expect(screen.getByRole("button", { name: "单号 order-pe" })).toBe(ref);
  } finally {
    vi.useRealTimers();
  }
});

test("of two orders' references, only the one copied last says that it copied", async () => {
  fakeService.answer("GET /api/billing/records", () => ({
    items: ["order-aaa-1", "order-bbb-2"].map((orderId) => ({
      orderId,
      createdAt: "2026-12-28T10:00:00Z",
      amountFen: 1_000,
      status: "paid",
      kind: "wallet",
    })),
  }));
  const { user } = renderInFrame(<BillingRecords includeRedeem={false} />);
  const first = await screen.findByRole("button", { name: "单号 order-aa" });
  const second = screen.getByRole("button", { name: "单号 order-bb" });
  await user.click(first);
  await waitFor(() => expect(first.textContent).toBe("已复制"));
  await user.click(second);
  await waitFor(() => expect(second.textContent).toBe("已复制"));
  expect(first.textContent).toBe("单号 order-aa");
  expect(await navigator.clipboard.readText()).toBe("order-bbb-2");
});

const order = { orderId: "o1", createdAt: "2026-12-28T10:00:00Z", amountFen: 100, status: "paid" };
const redemption = { id: "d1", redeemedAt: "2026-12-28T11:00:00Z", type: "plan" };

test.each([
  ["orders that are no list", { items: {} }, { items: [] }, "recharge-records"],
  ["an order of null", { items: [null] }, { items: [] }, "recharge-records"],
  [
    "an order without its amount",
    { items: [{ ...order, amountFen: null }] },
    { items: [] },
    "recharge-records",
  ],
  ["a redemption of null", { items: [order] }, { items: [null] }, "redeem-records"],
  [
    "a plan name that is no text",
    { items: [order] },
    { items: [{ ...redemption, planName: 7 }] },
    "redeem-records",
  ],
])(
  "a record answer with %s fails as an answer, and the window stays",
  async (_, orders, redemptions, key) => {
    const crashes = vi.spyOn(console, "error").mockImplementation(() => {});
    fakeService.answer("GET /api/billing/records", () => orders);
    fakeService.answer("GET /api/billing/redeem/records", () => redemptions);
    renderInFrame(
      <ErrorBoundary>
        <BillingRecords />
      </ErrorBoundary>,
    );
    const read = () =>
      queryClient.getQueryCache().find({ queryKey: [key], exact: false })?.state.error;
    await expect.poll(read).toMatchObject({ code: "parse_error" });
    expect(screen.queryByText(/NaN/)).toBeNull();
    expect(screen.queryByText("界面出错了")).toBeNull();
    crashes.mockRestore();
  },
);
