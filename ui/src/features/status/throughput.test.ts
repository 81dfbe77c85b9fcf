import { expect, test } from "vitest";
import { formatRate, ThroughputSampler } from "./throughput";

test("the rate is the sum over all requests, and falls to zero after the last has ended", () => {
  const sampler = new ThroughputSampler();
  const ids = [1, 2];
  for (const id of ids) sampler.record({ id, kind: "start" }, 0);

  const rates = [];
  for (let now = 250; now <= 3_000; now += 250) {
    const kind = now === 1_250 ? "done" : "progress";
    if (now <= 1_250) ids.forEach((id) => sampler.record({ id, kind, tokensOut: now / 10 }, now));
    const { rate, active } = sampler.sample(now);
    rates.push(rate);
    expect(active).toBe(now < 1_250);
    expect(sampler.settled).toBe(now === 3_000);
  }
  expect(rates).toEqual([0, 200, 200, 200, 200, 150, 100, 50, 0, 0, 0, 0]);

  // Neither the pause nor the retired tokens count towards the next request.
  sampler.record({ id: 3, kind: "start" }, 60_000);
  sampler.record({ id: 3, kind: "progress", tokensOut: 40 }, 60_400);
  sampler.record({ id: 3, kind: "phase" }, 60_450);
  expect(sampler.sample(60_500)).toEqual({ rate: 80, active: true });
});

test.each([
  [4.25, "4.3"],
  [42.4, "42"],
  [200, "200"],
  [1_234, "1.2k"],
  [12_345, "12k"],
])("%d tokens a second read %s", (rate, text) => expect(formatRate(rate)).toBe(text));
