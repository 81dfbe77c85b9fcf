// Amounts as the user types them, and the figures drawn from them.

export const MIN_RECHARGE_FEN = 100;

/** Keeps digits and points only, as the amount field does with every input. */
export const amountInput = (text: string) => text.replace(/[^\d.]/g, "");

/**
 * The amount in fen, rounded half up from the digits as typed; null for an empty text or one that
 * is no number. Reckoned on the digits, since a product with 100 in binary misses halves: 1.005
 * would be 100.49999… fen.
 */
export function amountFen(text: string): number | null {
  const number = /^(\d*)(?:\.(\d*))?$/.exec(text);
  if (!number || !/\d/.test(text)) return null;
  const [, yuan = "", decimals = ""] = number;
  const fen = Number(yuan || "0") * 100 + Number(decimals.padEnd(2, "0").slice(0, 2));
  return (decimals[2] ?? "0") >= "5" ? fen + 1 : fen;
}

export const isValidAmount = (fen: number | null): fen is number =>
  fen !== null && fen >= MIN_RECHARGE_FEN;

/** How many medium conversations a number of output tokens makes. */
export function conversationCount(outputTokens: number): number {
  const count = outputTokens / 2_500;
  if (count >= 1_000) return Math.round(count / 100) * 100;
  if (count >= 100) return Math.round(count / 10) * 10;
  return Math.round(count);
}

/** "20万" for 200,000; "1.5万" for 15,000; plain below 10,000. */
export function compactCount(value: number): string {
  if (value < 10_000) return String(Math.round(value));
  const tenThousands = value / 10_000;
  return `${tenThousands >= 10 ? Math.round(tenThousands) : tenThousands.toFixed(1)}万`;
}
