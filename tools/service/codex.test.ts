import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { runCodex } from "../../tests/support/codex";
import { Home } from "../../tests/support/home";
import { GREETING } from "./model";
import { StandInService } from "./service";
import { DEFAULT_MODEL } from "./state";
import { IDENTITY } from "./testing/client";

describe("the real Codex", () => {
  let service: StandInService;
  let home: Home;

  beforeEach(async () => {
    service = await StandInService.start();
    home = Home.temporary();
    const config = [
      `model = "${DEFAULT_MODEL}"`,
      `model_provider = "stand-in"`,
      `[model_providers.stand-in]`,
      `name = "Stand-in"`,
      `base_url = "${service.origin}/v1"`,
      `experimental_bearer_token = "${service.signIn().relayKey}"`,
      `stream_max_retries = 0`,
      ...Object.entries(IDENTITY).map(([name, value]) => `http_headers.${name} = "${value}"`),
    ];
    writeFileSync(join(home.codexHome, "config.toml"), config.join("\n"));
  });

  afterEach(async () => {
    await service.stop();
    home.remove();
  });

  test("gets an answer, which the wallet pays for", async () => {
    Object.assign(service.account(), { plan: null, balanceFen: 1000 });
    service.model.script({
      usage: { inputTokens: 30_000, cachedTokens: 20_000, outputTokens: 1000 },
    });

    const run = await runCodex(home, "Say hello");

    expect(run, run.stderr).toMatchObject({
      exitCode: 0,
      answer: GREETING,
      usage: { input_tokens: 30_000, cached_input_tokens: 20_000, output_tokens: 1000 },
    });
    expect(service.account().balanceFen).toBe(1000 - (10 + 2 + 8));
  });

  test("runs a tool call and sends its output back", async () => {
    service.model.script(
      { toolCall: { name: "exec_command", arguments: { cmd: "echo sum=$((40 + 2))" } } },
      { text: "It is 42." },
    );

    const run = await runCodex(home, "Add them", ["--sandbox", "danger-full-access"]);

    expect(run, run.stderr).toMatchObject({ exitCode: 0, answer: "It is 42." });
    expect(JSON.stringify(service.model.requests[1]?.input.at(-1))).toContain("sum=42");
    expect(service.account().charges.map((charge) => charge.paidBy)).toEqual(["plan", "plan"]);
  });

  test("fails on a cut stream, which costs nothing", async () => {
    service.model.script({ cut: true });

    const run = await runCodex(home, "Say hello");

    expect(run.events.at(-1)?.type).toBe("turn.failed");
    expect(service.model.requests).toHaveLength(1);
    expect(service.account().charges).toEqual([]);
  });
});
