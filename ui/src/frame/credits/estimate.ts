// Users think in tokens, so an amount of credits is also told as the tokens it would buy.

import { useMemo } from "react";
import { create } from "zustand";
import { usePricing } from "@/frame/service/queries";
import type { ModelPrice, PriceList } from "@/frame/service/records";
import { storedText } from "@/frame/storage";
import { CREDITS_PER_FEN, formatTokenCount, formatYuanShort } from "./format";

export const TOKEN_ESTIMATE_DEFAULT_MODEL = "gpt-5.6-sol";

// A typical request reads this many tokens for each one it writes, most of them from the cache.
const INPUT_PER_OUTPUT = 280;
const CACHE_HIT_SHARE = 0.95;
const TOKENS_PER_OUTPUT = INPUT_PER_OUTPUT + 1;
const TOKENS_PER_PRICE = 1_000_000;

export interface TokenEstimate {
  model: string;
  tokensPerCredit: number;
  /** No other model costs more in any respect. */
  priciest: boolean;
  per10k: string;
  inputYuan: string;
  cachedYuan: string;
  outputYuan: string;
  ratio: string;
  hitPct: string;
  blendedYuan: string;
}

/** A missing price is NaN, which fails every comparison. */
function pricesOf(entry: Partial<ModelPrice>) {
  const fen = (price?: { ourFen: unknown }) =>
    typeof price?.ourFen === "number" ? price.ourFen : NaN;
  return { input: fen(entry.input), cached: fen(entry.cachedInput), output: fen(entry.output) };
}

/** Zero for a value that is not a positive number. */
function floorToTwoDigits(value: number): number {
  if (!(value > 0 && Number.isFinite(value))) return 0;
  const step = 10 ** (Math.floor(Math.log10(value)) - 1);
  return Math.floor(value / step) * step;
}

export function estimateTokenRate(
  { models }: PriceList,
  model = TOKEN_ESTIMATE_DEFAULT_MODEL,
): TokenEstimate | null {
  const { input, cached, output } = pricesOf(models.find((entry) => entry.model === model) ?? {});
  if (!(input > 0 && output > 0 && cached >= 0)) return null;

  const inputFen = INPUT_PER_OUTPUT * ((1 - CACHE_HIT_SHARE) * input + CACHE_HIT_SHARE * cached);
  const credits = ((inputFen + output) / TOKENS_PER_PRICE) * CREDITS_PER_FEN;
  const tokensPerCredit = floorToTwoDigits(TOKENS_PER_OUTPUT / credits);
  if (tokensPerCredit === 0) return null;
  const others = models.filter((entry) => entry.model !== model).map(pricesOf);
  return {
    model,
    tokensPerCredit,
    priciest:
      others.length > 0 &&
      others.every((o) => o.input <= input && o.cached <= cached && o.output <= output),
    per10k: formatTokenCount(10_000 * tokensPerCredit),
    inputYuan: formatYuanShort(input),
    cachedYuan: formatYuanShort(cached),
    outputYuan: formatYuanShort(output),
    ratio: `${INPUT_PER_OUTPUT} : 1`,
    hitPct: `${Math.round(CACHE_HIT_SHARE * 100)}%`,
    blendedYuan: formatYuanShort(TOKENS_PER_PRICE / tokensPerCredit / CREDITS_PER_FEN),
  };
}

/** The tokens that an amount buys, context that is read again included. */
export function tokensForFen(fen: number, estimate: TokenEstimate): number {
  return fen * CREDITS_PER_FEN * estimate.tokensPerCredit;
}

export function outputTokensForFen(fen: number, estimate: TokenEstimate): number {
  return tokensForFen(fen, estimate) / TOKENS_PER_OUTPUT;
}

const storedModel = storedText("pelmora.tokenEstimateModel");
const useChosenModel = create(() => storedModel.read());

export function selectTokenEstimateModel(model: string): void {
  storedModel.write(model);
  useChosenModel.setState(model);
}

/** The estimate of every priced model, and of the one to show: the user's, else the default. */
export function useTokenEstimates() {
  const { data: prices } = usePricing();
  const chosen = useChosenModel();
  return useMemo(() => {
    const estimates = prices?.models.flatMap(({ model }) => estimateTokenRate(prices, model) ?? []);
    const of = (model: string | null) => estimates?.find((estimate) => estimate.model === model);
    return {
      estimates: estimates ?? [],
      selected: of(chosen) ?? of(TOKEN_ESTIMATE_DEFAULT_MODEL) ?? null,
    };
  }, [prices, chosen]);
}
