import { screen } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import { ErrorBoundary } from "@/frame/ErrorBoundary";
import { queryClient } from "@/frame/queryClient";
import { fakeService, Reply } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { DistributorPage, DistributorView } from "./DistributorView";

const info = {
  isDistributor: true,
  commissionRate: 0.125,
  earnings: { pendingFen: 100, settledFen: 0, boundUsers: 1234 },
  newAccountWindowDays: 7,
};

beforeEach(() => {
  fakeService.answer("GET /api/distributor/codes", () => ({
    codes: [{ id: "c1", code: "PMUSED01", status: "redeemed", redeemedPhone: "139****0000" }],
    permanentCode: { code: "PMFOREVER", usedCount: 3 },
  }));
  fakeService.answer("GET /api/distributor/downlines", () => ({ downlines: [] }));
  fakeService.answer("GET /api/distributor/settlements", () => ({ settlements: [] }));
});

test("the rate reads with one decimal, a permanent code offers no second, and the preview shows no code", async () => {
  const { user } = renderInFrame(<DistributorView info={info} />);
  expect(screen.getByText("12.5%")).toBeTruthy();
  expect(screen.getByText(/对方每次充值您均可获得 12\.5% 现金返现。/)).toBeTruthy();
  expect(screen.getByText("我邀请的用户")).toBeTruthy();
  expect(screen.getByText("1,234")).toBeTruthy();
  await screen.findByText("PMFOREVER");
  expect(screen.queryByRole("button", { name: "生成固定邀请码" })).toBeNull();

  await user.click(screen.getByRole("button", { name: "预览「复制邀请」会复制的完整内容" }));
  expect(screen.getByText(/体验码:您的邀请码/).textContent).not.toContain("PMFOREVER");

  await user.click(screen.getByRole("tab", { name: "固定邀请码" }));
  await user.keyboard("{ArrowRight}");
  expect(screen.getByRole("tab", { name: "单次邀请码" }).getAttribute("aria-selected")).toBe(
    "true",
  );
  expect(screen.getByText("没有未使用的码,点「生成新码」创建。")).toBeTruthy();
});

test("a failed generation is told on the tab whose button asked for it", async () => {
  fakeService.answer("GET /api/distributor/codes", () => ({ codes: [], permanentCode: null }));
  fakeService.answer("POST /api/distributor/codes", ({ body }) =>
    (body as { kind: string }).kind === "single"
      ? Reply.refusal(429, "too_many", "今日单次邀请码已达上限")
      : Reply.refusal(403, "not_allowed", "暂不能生成固定邀请码"),
  );
  const { user } = renderInFrame(<DistributorView info={info} />);
  await user.click(await screen.findByRole("button", { name: "生成固定邀请码" }));
  expect((await screen.findByRole("alert")).textContent).toBe("暂不能生成固定邀请码");

  await user.click(screen.getByRole("tab", { name: "单次邀请码" }));
  expect(screen.queryByRole("alert")).toBeNull();
  await user.click(await screen.findByRole("button", { name: "生成新码" }));
  expect((await screen.findByRole("alert")).textContent).toBe("今日单次邀请码已达上限");
  await user.click(screen.getByRole("tab", { name: "固定邀请码" }));
  expect(screen.queryByRole("alert")).toBeNull();
});

test("nothing shows for an account that is no distributor", () => {
  const { container } = renderInFrame(<DistributorView info={{ isDistributor: false }} />);
  expect(container.textContent).toBe("");
});

test.each([
  ["codes that are no list", "GET /api/distributor/codes", { codes: null, permanentCode: null }],
  ["a code of null", "GET /api/distributor/codes", { codes: [null], permanentCode: null }],
  [
    "a permanent code without its code",
    "GET /api/distributor/codes",
    { codes: [], permanentCode: {} },
  ],
  ["invited users that are no list", "GET /api/distributor/downlines", { downlines: {} }],
  ["an invited user of null", "GET /api/distributor/downlines", { downlines: [null] }],
  [
    "a settlement without its amount",
    "GET /api/distributor/settlements",
    { settlements: [{ id: "s" }] },
  ],
])(
  "a distributor answer with %s reads as a failed read, and the window stays",
  async (_, call, answer) => {
    const crashes = vi.spyOn(console, "error").mockImplementation(() => {});
    fakeService.answer(call, () => answer);
    renderInFrame(
      <ErrorBoundary>
        <DistributorView info={info} />
      </ErrorBoundary>,
    );
    expect(await screen.findByRole("button", { name: "重试" })).toBeTruthy();
    expect(screen.queryByText(/NaN/)).toBeNull();
    expect(screen.queryByText("界面出错了")).toBeNull();
    crashes.mockRestore();
  },
);

test.each([
  ["earnings without their figures", { ...info, earnings: { pendingFen: 1 } }],
  ["a rate that is no number", { ...info, commissionRate: {} }],
])("distributor information with %s fails as an answer, and shows no NaN", async (_, answer) => {
  fakeService.answer("GET /api/distributor", () => answer);
  renderInFrame(<DistributorPage />);
  await expect
    .poll(() => queryClient.getQueryState(["distributor"])?.error)
    .toMatchObject({
      code: "parse_error",
    });
  expect(screen.queryByText(/NaN/)).toBeNull();
});
