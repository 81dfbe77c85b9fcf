import { screen } from "@testing-library/react";
import { beforeEach, expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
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
