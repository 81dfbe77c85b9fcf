export const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Settles like `work`, but no sooner than after `ms`: what ends at once looks like nothing done. */
export async function lastingAtLeast<T>(ms: number, work: Promise<T>): Promise<T> {
  await Promise.allSettled([work, delay(ms)]);
  return work;
}
