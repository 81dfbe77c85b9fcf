import { act, screen } from "@testing-library/react";
import { expect, test, vi } from "vitest";
import { ErrorBoundary } from "@/frame/ErrorBoundary";
import { fakeService, Reply } from "@/frame/service/testing/fakeService";
import { selectWorkspace } from "@/frame/session/workspace";
import { renderInFrame } from "@/frame/testing/render";
import { RedeemDialog } from "./RedeemDialog";

test("a code is sent trimmed and upper-cased, shown, and redeemed", async () => {
  fakeService.answer("POST /api/billing/redeem/preview", () => ({
    preview: { kind: "redeem", type: "wallet", amountFen: 10_000, expiresAt: null },
  }));
  fakeService.answer("POST /api/billing/redeem", () => ({
    result: { kind: "redeem", type: "wallet", amountFen: 10_000 },
  }));
  const { user } = renderInFrame(<RedeemDialog onClose={() => {}} />);

  const field = screen.getByRole("textbox", { name: "请输入兑换码" });
  await user.type(field, " gift-1 ");
  expect((field as HTMLInputElement).value).toBe(" GIFT-1 ");
  await user.click(screen.getByRole("button", { name: "查询" }));
  await screen.findByText("到账 ¥100.00");
  expect(screen.getByText("永久有效")).toBeTruthy();
  expect(fakeService.requestsTo("/api/billing/redeem/preview")[0]?.body).toEqual({
    code: "GIFT-1",
  });

  await user.click(screen.getByRole("button", { name: "确认兑换" }));
  await screen.findByText("兑换成功,¥100.00 已到账钱包");
  expect(fakeService.requestsTo("/api/billing/redeem")[0]?.body).toEqual({ code: "GIFT-1" });
});

test("a refused redemption keeps the preview and says why", async () => {
  fakeService.answer("POST /api/billing/redeem/preview", () => ({
    preview: { kind: "redeem", type: "plan", planName: "专业", expiresAt: null },
  }));
  fakeService.answer("POST /api/billing/redeem", () =>
    Reply.refusal(409, "code_used", "兑换码已被使用"),
  );
  const { user } = renderInFrame(<RedeemDialog onClose={() => {}} />);
  await user.type(screen.getByRole("textbox", { name: "请输入兑换码" }), "USED{Enter}");
  await user.click(await screen.findByRole("button", { name: "确认兑换" }));
  await screen.findByText("兑换码已被使用");
  expect(screen.getByText("开通 / 续期「专业套餐」")).toBeTruthy();
});

test("an already claimed gift offers no confirmation", async () => {
  fakeService.answer("POST /api/billing/redeem/preview", () => ({
    preview: { kind: "gift", gift: { kind: "trial", planName: "体验" }, alreadyClaimed: true },
  }));
  const { user } = renderInFrame(<RedeemDialog onClose={() => {}} />);
  await user.type(screen.getByRole("textbox", { name: "请输入兑换码" }), "NEW{Enter}");
  await screen.findByText("你已领过新人礼,无法重复领取。");
  expect(screen.queryByRole("button", { name: "确认兑换" })).toBeNull();
  expect(screen.getByRole("button", { name: "完成" })).toBeTruthy();
});

const wallet = { kind: "redeem", type: "wallet", amountFen: 100 };

// The last column says whether the preview is good enough to confirm the redemption.
test.each([
  ["no preview", {}, {}, false],
  ["a gift without the gift", { preview: { kind: "gift" } }, {}, false],
  ["a plan name that is no text", { preview: { ...wallet, type: "plan", planName: 5 } }, {}, false],
  ["no result", { preview: wallet }, { result: null }, true],
  [
    "a result whose gift is null",
    { preview: wallet },
    { result: { kind: "gift", gift: null } },
    true,
  ],
])(
  "a redemption answer with %s says it failed, and the window stays",
  async (_, preview, result, confirms) => {
    const crashes = vi.spyOn(console, "error").mockImplementation(() => {});
    fakeService.answer("POST /api/billing/redeem/preview", () => preview);
    fakeService.answer("POST /api/billing/redeem", () => result);
    const { user } = renderInFrame(
      <ErrorBoundary>
        <RedeemDialog onClose={() => {}} />
      </ErrorBoundary>,
    );
    await user.type(screen.getByRole("textbox", { name: "请输入兑换码" }), "CODE{Enter}");
    if (confirms) await user.click(await screen.findByRole("button", { name: "确认兑换" }));
    expect((await screen.findByRole("alert")).textContent).toBe("出了点问题,请稍后再试");
    expect(screen.queryByText("界面出错了")).toBeNull();
    crashes.mockRestore();
  },
);

test("a preview read for one space is not redeemed once another space is selected", async () => {
  selectWorkspace("a");
  fakeService.answer("POST /api/billing/redeem/preview", () => ({
    preview: { kind: "redeem", type: "team_wallet", amountFen: 5_000, workspaceName: "星河" },
  }));
  const { user } = renderInFrame(<RedeemDialog onClose={() => {}} />);
  await user.type(screen.getByRole("textbox", { name: "请输入兑换码" }), "team-1{Enter}");
  await screen.findByText("入账团队:星河");

  act(() => selectWorkspace("b"));
  expect(screen.queryByText("入账团队:星河")).toBeNull();
  expect(screen.queryByRole("button", { name: "确认兑换" })).toBeNull();
  expect((screen.getByRole("textbox", { name: "请输入兑换码" }) as HTMLInputElement).value).toBe(
    "TEAM-1",
  );
  expect(fakeService.requestsTo("/api/billing/redeem")).toEqual([]);
});
