/** A found occurrence: character offsets into the text, end exclusive. */
export interface Match {
  start: number;
  end: number;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** Every occurrence of `query` taken literally, ignoring case, without overlaps, in text order. */
export function findMatches(text: string, query: string): Match[] {
  if (!query) return [];
  const pattern = new RegExp(escapeRegExp(query), "giu");
  return Array.from(text.matchAll(pattern), (found) => ({
    start: found.index,
    end: found.index + found[0].length,
  }));
}

/** The index `step` places on from `index`, wrapping around. */
export function stepMatch(index: number, step: 1 | -1, count: number): number {
  if (count === 0) return 0;
  return (index + step + count) % count;
}

/** The index once the matches changed: the last match at most, 0 when there are none. */
export function clampMatch(index: number, count: number): number {
  return count === 0 ? 0 : Math.min(index, count - 1);
}
