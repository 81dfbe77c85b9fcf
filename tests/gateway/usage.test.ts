// The request log and its daily rollups, kept by the real back end for the tools' requests.

import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { DEFAULT_MODEL } from "../../tools/service/state";
import { runCodex } from "../support/codex";
import { GatewaySetup } from "../support/gateway";

interface UsageRollupDay {
  date: string;
  sealed: boolean;
  lines: Record<string, unknown>[];
}

let setup: GatewaySetup;

const rollups = () => setup.backend.invoke<UsageRollupDay[]>("read_proxy_usage_rollups");

beforeEach(async () => {
  setup = await GatewaySetup.start();
});

afterEach(() => setup.stop());

test("the rollups start empty", async () => {
  expect(await rollups()).toEqual([]);
  expect(readFileSync(join(setup.dataFolder, "proxy-usage-rollups.json"), "utf8")).toBe(
    '{"version":1,"days":[]}',
  );
});

test("a Codex turn's tokens reach the request log and the day's rollups", async () => {
  await setup.pointCodexAtGateway();
  setup.service.model.script({
    text: "Hello.",
    usage: { inputTokens: 3000, cachedTokens: 1000, outputTokens: 40 },
  });

  const run = await runCodex(setup.home, "Say hello");

  expect(run, run.stderr).toMatchObject({ exitCode: 0, answer: "Hello." });
  const turn = {
    upstreamId: null,
    model: DEFAULT_MODEL,
    requests: 1,
    failures: 0,
    inputTokens: 3000,
    cachedTokens: 1000,
    outputTokens: 40,
  };
  await expect
    .poll(async () => (await rollups()).flatMap((day) => day.lines))
    .toContainEqual(expect.objectContaining(turn));
  const [day] = await rollups();
  expect(day).toMatchObject({ sealed: false });
  const log = join(setup.dataFolder, "logs", `proxy-${day!.date}.jsonl`);
  expect(existsSync(log)).toBe(true);
  const rows = readFileSync(log, "utf8")
    .trimEnd()
    .split("\n")
    .map((line) => JSON.parse(line));
  expect(rows).toContainEqual(
    expect.objectContaining({ path: "/v1/responses", status: 200, tokensOut: 40 }),
  );
});
