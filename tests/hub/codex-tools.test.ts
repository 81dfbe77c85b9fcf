// The team tools as the desktop registers them in Codex, and the real Codex calling one of them.

import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { DEFAULT_MODEL } from "../../tools/service/state";
import { IDENTITY } from "../../tools/service/testing/client";
import { runCodex } from "../support/codex";
import { Headless } from "../support/headless";
import { Home } from "../support/home";
import { withStandInService } from "../support/signed-in";

interface HubToolsStatus {
  installed: boolean;
  directorySynced: boolean;
  sourceCount: number;
  promptNames: string[];
}

let home: Home;
let productFile: string;
let backend: Headless;

const configFile = () => join(home.codexHome, "config.toml");

const setup = withStandInService();
beforeEach(() => {
  home = Home.temporary();
  productFile = join(home.path, "product.json");
  setup.service.writeProductFile(productFile);
  backend = new Headless({ ...home.env, PELMORA_PRODUCT_FILE: productFile });
});

afterEach(async () => {
  await backend.stop();
  home.remove();
});

test("registers the server and the prompts, and the real Codex runs a team tool through them", async () => {
  const key = setup.service.signIn().relayKey;
  const status = await backend.invoke<HubToolsStatus>("sync_hub_codex_tools", { apiKey: key });
  expect(status).toEqual({
    installed: true,
    directorySynced: true,
    sourceCount: 1,
    promptNames: ["/prompts:ask-team", "/prompts:ask-design"],
  });
  expect(readFileSync(join(home.codexHome, "prompts/ask-design.md"), "utf8")).toContain(
    "参数 `who` 固定为 `src_design_0001`",
  );

  // What a user adds to our entry stays through the next sync: here the approval of its tools,
  // and the product settings that the stand-in service needs the server to see.
  const entry = readFileSync(configFile(), "utf8").replace(
    "enabled = true\n",
    'enabled = true\ndefault_tools_approval_mode = "approve"\nenv_vars = ["PELMORA_PRODUCT_FILE"]\n',
  );
  const provider = [
    `model = "${DEFAULT_MODEL}"`,
    `model_provider = "stand-in"`,
    entry,
    `[model_providers.stand-in]`,
    `name = "Stand-in"`,
    `base_url = "${setup.service.origin}/v1"`,
    `experimental_bearer_token = "${key}"`,
    `stream_max_retries = 0`,
    ...Object.entries(IDENTITY).map(([name, value]) => `http_headers.${name} = "${value}"`),
  ];
  writeFileSync(configFile(), provider.join("\n") + "\n");
  await backend.invoke("sync_hub_codex_tools", { apiKey: key });
  expect(readFileSync(configFile(), "utf8")).toContain('default_tools_approval_mode = "approve"');

  // The model of code mode reaches tools through a script; the team tools are among them.
  setup.service.model.script(
    {
      customToolCall: {
        name: "exec",
        input: [
          'text(ALL_TOOLS.map((tool) => tool.name).filter((name) => name.includes("morapel")));',
          "text(await tools.mcp__morapel_hub__list_teammates({}));",
        ].join("\n"),
      },
    },
    { text: "done" },
  );
  const run = await runCodex(home, "Who is on my team?", [], { PELMORA_PRODUCT_FILE: productFile });

  expect(run, run.stderr).toMatchObject({ exitCode: 0, answer: "done" });
  const call = run.events.findLast((event) => event.item?.type === "mcp_tool_call")?.item;
  expect(call).toMatchObject({
    server: "morapel_hub",
    tool: "list_teammates",
    status: "completed",
  });
  const output = JSON.stringify(setup.service.model.requests[1]?.input.at(-1));
  for (const tool of ["list_teammates", "ask_teammate", "get_teammate_query"]) {
    expect(output).toContain(`mcp__morapel_hub__${tool}`);
  }
  expect(output).toContain("团队：星河团队");
  expect(setup.service.requestsTo("/remote-ws/hub/directory").at(-1)?.headers.authorization).toBe(
    `Bearer ${key}`,
  );

  await backend.invoke("clear_hub_codex_tools");
  const cleared = readFileSync(configFile(), "utf8");
  expect(cleared).not.toContain("morapel_hub");
  expect(cleared).toContain("[model_providers.stand-in]");
});
