import type { CodexProxyEvent } from "@/features/gateway/commands";

const RETIRE_AFTER_MS = 1_500;
const WINDOW_MS = 1_000;
const MIN_WINDOW_MS = 500;

export interface Throughput {
  /** Output tokens per second, over all requests. */
  rate: number;
  /** At least one request is running. */
  active: boolean;
}

/** Turns the gateway's request events into an output rate. Times are in milliseconds. */
export class ThroughputSampler {
  #requests = new Map<CodexProxyEvent["id"], { tokens: number; finishedAt: number | null }>();
  #retiredTokens = 0;
  #samples: { time: number; total: number }[] = [];

  /** Nothing is running or recent: until the next event, every sample would be the same. */
  get settled(): boolean {
    return this.#requests.size === 0;
  }

  record({ id, kind, tokensOut }: CodexProxyEvent, now: number): void {
    if (kind === "phase") return;
    // Nobody samples while it is settled, so the window begins anew.
    if (this.settled) this.#samples = [{ time: now, total: this.#retiredTokens }];

    const known = this.#requests.get(id)?.tokens ?? 0;
    this.#requests.set(id, {
      tokens: kind === "start" ? known : (tokensOut ?? known),
      finishedAt: kind === "start" || kind === "progress" ? null : now,
    });
  }

  sample(now: number): Throughput {
    this.#retire(now);
    const requests = [...this.#requests.values()];
    const total = requests.reduce((sum, request) => sum + request.tokens, this.#retiredTokens);

    const samples = this.#samples;
    samples.push({ time: now, total });
    while (samples.length > 2 && now - samples[1]!.time >= WINDOW_MS) samples.shift();

    const oldest = samples[0]!;
    const elapsed = now - oldest.time;
    return {
      rate: elapsed < MIN_WINDOW_MS ? 0 : Math.max(0, ((total - oldest.total) / elapsed) * 1_000),
      active: requests.some((request) => request.finishedAt === null),
    };
  }

  #retire(now: number): void {
    for (const [id, { tokens, finishedAt }] of this.#requests) {
      if (finishedAt === null || now - finishedAt <= RETIRE_AFTER_MS) continue;
      this.#retiredTokens += tokens;
      this.#requests.delete(id);
    }
  }
}

export function formatRate(rate: number): string {
  const short = (value: number) => value.toFixed(value < 10 ? 1 : 0);
  return rate >= 1_000 ? `${short(rate / 1_000)}k` : short(rate);
}
