// The service counts money in fen. Prices are shown in yuan, balances and quotas in credits.

export const CREDITS_PER_FEN = 100;
const CREDIT_UNIT = "算力";
const PLAN_SUFFIX = "套餐";

const upToTwoDecimals = (value: number) => value.toFixed(2).replace(/\.?0+$/, "");

export const formatYuan = (fen: number) => `¥${(fen / 100).toFixed(2)}`;
export const formatYuanShort = (fen: number) => `¥${upToTwoDecimals(fen / 100)}`;

/** Rounded, with a comma every three digits. */
export function formatInteger(value: number): string {
  return String(Math.round(value)).replace(/\B(?=(\d{3})+$)/g, ",");
}

export function toCredits(fen: number) {
  return { amount: formatInteger(fen * CREDITS_PER_FEN), unit: CREDIT_UNIT };
}

export const formatCredits = (fen: number) => `${toCredits(fen).amount} ${CREDIT_UNIT}`;

export function formatTokenCount(count: number): string {
  if (count >= 1e8) return `${upToTwoDecimals(count / 1e8)}亿`;
  if (count >= 1e4) return `${upToTwoDecimals(count / 1e4)}万`;
  return formatInteger(count);
}

export function planDisplayName(name: string | null | undefined): string {
  const trimmed = name?.trim() ?? "";
  return !trimmed || trimmed.endsWith(PLAN_SUFFIX) ? trimmed : trimmed + PLAN_SUFFIX;
}
