// The request log and its daily rollups, kept by the real back end for the tools' requests.

import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { StandInService } from "../../tools/service/service";
import { DEFAULT_MODEL } from "../../tools/service/state";
import { runCodex } from "../support/codex";
import { Headless } from "../support/headless";
import { Home } from "../support/home";

interface Status {
  port: number;
  localToken: string;
  maxConcurrency: number | null;
}

interface UsageRollupDay {
  date: string;
  sealed: boolean;
  lines: Record<string, unknown>[];
}

let home: Home;
let service: StandInService;
let backend: Headless;
let gateway: Status;

const dataFolder = () => join(home.path, ".local/share/com.quillmarsh.desktop.dev");
const rollups = () => backend.invoke<UsageRollupDay[]>("read_proxy_usage_rollups");

beforeEach(async () => {
  home = Home.temporary();
  service = await StandInService.start();
  backend = new Headless(home.env);
  const upstream = { baseUrl: `${service.origin}/v1`, apiKey: service.signIn().relayKey };
  gateway = await backend.invoke("start_codex_proxy", { options: { preferredPort: 0, upstream } });
});

afterEach(async () => {
  expect(await backend.stop(), backend.log).toBe(0);
  await service.stop();
  home.remove();
});

test("the rollups start empty", async () => {
  expect(await rollups()).toEqual([]);
  expect(readFileSync(join(dataFolder(), "proxy-usage-rollups.json"), "utf8")).toBe(
    '{"version":1,"days":[]}',
  );
});

test("a Codex turn's tokens reach the request log and the day's rollups", async () => {
  const provider = { providerId: "pelmora", providerName: "Pelmora", via: "proxy" };
  const baseUrl = `http://127.0.0.1:${gateway.port}/v1`;
  const config = { ...provider, baseUrl, apiKey: gateway.localToken, model: DEFAULT_MODEL };
  await backend.invoke("apply_relay_config", { config });
  await expect
    .poll(async () => (await backend.invoke<Status>("codex_proxy_status")).maxConcurrency)
    .not.toBeNull();
  service.model.script({
    text: "Hello.",
    usage: { inputTokens: 3000, cachedTokens: 1000, outputTokens: 40 },
  });

  const run = await runCodex(home, "Say hello");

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
  const log = join(dataFolder(), "logs", `proxy-${day!.date}.jsonl`);
  expect(existsSync(log)).toBe(true);
  const rows = readFileSync(log, "utf8")
    .trimEnd()
    .split("\n")
    .map((line) => JSON.parse(line));
  expect(rows).toContainEqual(
    expect.objectContaining({ path: "/v1/responses", status: 200, tokensOut: 40 }),
  );
});
