import { screen, waitFor } from "@testing-library/react";
import { expect, test } from "vitest";
import { queryClient } from "@/frame/queryClient";
import { fakeService } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { CreditAmount, CreditAmountInText } from "./CreditAmount";
import { estimateTokenRate } from "./estimate";
import { formatCredits, formatTokenCount, formatYuanShort, planDisplayName } from "./format";
import { TokenEstimateCard } from "./TokenEstimateCard";

const price = (model: string, input: number, cachedInput: number, output: number) => ({
  model,
  input: { ourFen: input },
  cachedInput: { ourFen: cachedInput },
  output: { ourFen: output },
});
const PRICES = {
  models: [
    price("gpt-5.6-sol", 1000, 100, 8000),
    price("mini", 100, 0, 800),
    price("unpriced", 0, 0, 0),
  ],
};

test("amounts are written as users read them", () => {
  expect([0, 5, 1000, 1230].map(formatYuanShort)).toEqual(["¥0", "¥0.05", "¥10", "¥12.3"]);
  expect([1_234_567, -15].map(formatCredits)).toEqual(["123,456,700 算力", "-1,500 算力"]);
  expect([9999, 100_000, 1.5e8].map(formatTokenCount)).toEqual(["9,999", "10万", "1.5亿"]);
  expect(["专业 ", "团队套餐", " "].map(planDisplayName)).toEqual(["专业套餐", "团队套餐", ""]);
});

test("an estimate rounds down to two digits, and needs an input and an output price", () => {
  expect(estimateTokenRate(PRICES)).toMatchObject({
    tokensPerCredit: 57,
    blendedYuan: "¥1.75",
    priciest: true,
  });
  expect(estimateTokenRate(PRICES, "mini")).toMatchObject({ per10k: "1200万", priciest: false });
  expect(estimateTokenRate(PRICES, "unpriced")).toBeNull();
  // Prices so small that a request costs nothing at all buy no countable number of tokens.
  const free = { models: [price("gpt-5.6-sol", Number.MIN_VALUE, 0, Number.MIN_VALUE)] };
  expect(estimateTokenRate(free)).toBeNull();
});

test("an amount in a sentence keeps the text around it, and its card opens from its start", async () => {
  fakeService.answer("GET /api/billing/pricing", () => PRICES);
  const { container, user } = renderInFrame(
    <p>
      <CreditAmountInText text="已领取 {amount} 算力,见 {amount}" fen={123} />
    </p>,
  );
  expect(container.textContent).toBe("已领取 12,300 算力,见 {amount}");

  await user.hover(screen.getByRole("button", { name: /12,300/ }));
  expect((await screen.findByRole("group")).dataset.align).toBe("start");
});

test("the card follows the model that the user picks, and remembers it", async () => {
  fakeService.answer("GET /api/billing/pricing", () => PRICES);
  const { user } = renderInFrame(<TokenEstimateCard fen={10_000} />);
  await screen.findByText("预估: 1,000,000 算力 ≈ 5700万 tokens", {}, { timeout: 20_000 });

  await user.click(screen.getByRole("button", { name: "换一个模型看预估" }));
  await user.click(screen.getByRole("button", { name: /mini/ }));

  screen.getByText("预估: 1,000,000 算力 ≈ 12亿 tokens");
  expect(localStorage.getItem("pelmora.tokenEstimateModel")).toBe("mini");
});

test.each([
  ["no models", {}],
  ["models of null", { models: null }],
  ["models that are no list", { models: {} }],
  ["a model that is no record", { models: [null, price("mini", 100, 0, 800)] }],
])("a price list with %s is no price list, and the card keeps its plain line", async (_, list) => {
  fakeService.answer("GET /api/billing/pricing", () => list);
  const { user } = renderInFrame(<CreditAmount fen={123} />);
  await user.hover(screen.getByRole("button", { name: /12,300/ }));
  await waitFor(() => expect(queryClient.getQueryState(["pricing"])?.status).not.toBe("pending"));

  screen.getByText("算力按 token 用量折算扣减,不同模型单价不同。");
});
