// WorkBuddy in the real window: the service and a relay of the user's are applied to WorkBuddy's
// models.json, a chat completion streams through the WorkBuddy gateway to each, and removing the
// access gives WorkBuddy its file back byte for byte.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { DEMO_PHONE, SIGN_IN_CODE } from "../../tools/service/state";
import { ThirdPartyRelay } from "../../tools/service/thirdPartyRelay";
import { withStandInService } from "../support/signed-in";

let relay: ThirdPartyRelay;

const ORIGINAL = `{
  "models": [
    { "id": "their-model", "name": "Theirs", "vendor": "Them", "custom": { "x": 1 } }
  ],
  "availableModels": ["their-model"],
  "theme": "dark"
}
`;

afterEach(() => relay?.stop());
const setup = withStandInService();
beforeEach(async () => {
  relay = await ThirdPartyRelay.start("sk-relay-1", ["deepseek-v4-pro"]);
  await setup.start();
  mkdirSync(join(setup.desktop.home.path, ".workbuddy"), { recursive: true });
  writeFileSync(join(setup.desktop.home.path, ".workbuddy/models.json"), ORIGINAL);
  await setup.desktop.signInFromFirstStart(DEMO_PHONE, SIGN_IN_CODE);
});

const modelsFile = () =>
  readFileSync(join(setup.desktop.home.path, ".workbuddy/models.json"), "utf8");

async function chat(url: string, token: string, model: string) {
  const answer = await fetch(url, {
    method: "POST",
    headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
    body: JSON.stringify({ model, stream: true, messages: [{ role: "user", content: "hi" }] }),
  });
  return {
    status: answer.status,
    type: answer.headers.get("content-type"),
    body: await answer.text(),
  };
}

test("the service and a relay are applied, served by the WorkBuddy gateway, and removed", async () => {
  const ownerUserId = setup.service.account().id;
  const saved = await setup.desktop.invoke<{
    id: string;
    summary: { services: { slugKey: string }[] };
  }>("save_custom_relay_config", {
    ownerUserId,
    config: { name: "深度中转", baseUrl: relay.baseUrl, apiKey: "sk-relay-1", websiteUrl: "" },
  });
  const relayKey = saved.summary.services[0]?.slugKey ?? "";
  await setup.desktop.page.evaluate(
    (user, key) =>
      localStorage.setItem(
        `pelmora.customRelay.injection.${user}`,
        JSON.stringify({
          version: 3,
          providers: {
            [key]: { enabled: false, customModels: ["deepseek-v4-pro"], modelReasoning: {} },
          },
        }),
      ),
    ownerUserId,
    relayKey,
  );

  await setup.desktop.click("更多功能");
  await setup.desktop.click("适配 WorkBuddy");
  await setup.desktop.waitForText("选择供应商");
  await setup.desktop.waitForText("深度中转");
  await setup.desktop.page.click('[data-provider="morapel"] button[role=checkbox]');
  await setup.desktop.page.click(`[data-provider="${saved.id}"] button[role=checkbox]`);
  await setup.desktop.click("应用到 WorkBuddy");
  // The relay is asked about first, since requests go to it directly.
  await setup.desktop.waitForText("将供应商接入 WorkBuddy");
  await setup.desktop.page.evaluate(() => {
    const dialog = document.querySelector("[role=dialog]");
    (dialog?.querySelector("button[role=checkbox]") as HTMLElement | null)?.click();
  });
  await setup.desktop.page.evaluate(() => {
    const dialog = document.querySelector("[role=dialog]");
    const confirm = [...(dialog?.querySelectorAll("button") ?? [])].find(
      (button) => button.textContent?.trim() === "应用到 WorkBuddy",
    );
    confirm?.click();
  });
  await setup.desktop.waitForText("配置已写入");
  await setup.desktop.screenshots("workbuddy-applied");

  const written = JSON.parse(modelsFile()) as {
    models: { id: string; url: string; apiKey: string; vendor: string }[];
    availableModels: string[];
    theme: string;
  };
  const ours = written.models.filter((entry) => entry.vendor === "Pelmora");
  expect(ours.map((entry) => entry.id).sort()).toEqual(
    [
      `${relayKey}--deepseek-v4-pro`,
      ...setup.service.state.prices.map(({ model }) => model),
    ].sort(),
  );
  expect(written.availableModels).toContain(`${relayKey}--deepseek-v4-pro`);
  const [first] = ours;
  if (!first) throw new Error("no entry of ours");

  const fromService = await chat(
    first.url,
    first.apiKey,
    setup.service.state.prices[0]?.model ?? "",
  );
  expect(fromService.status).toBe(200);
  expect(fromService.type).toContain("text/event-stream");
  expect(fromService.body).toContain("data: [DONE]");
  expect(setup.service.requestsTo("/v1/chat/completions").at(-1)?.headers["x-pelmora-client"]).toBe(
    "desktop",
  );

  const fromRelay = await chat(first.url, first.apiKey, `${relayKey}--deepseek-v4-pro`);
  expect(fromRelay.status).toBe(200);
  const relayed = relay.requestsTo("/v1/chat/completions").at(-1);
  expect(relayed?.headers.authorization).toBe("Bearer sk-relay-1");
  expect(JSON.parse(relayed?.body.toString() ?? "{}").model).toBe("deepseek-v4-pro");

  expect((await chat(first.url, "wrong", `${relayKey}--deepseek-v4-pro`)).status).toBe(401);

  await setup.desktop.click("移除接入");
  await setup.desktop.click("确认移除");
  await setup.desktop.waitForText("接入已移除，WorkBuddy 原有配置已保留。");
  expect(modelsFile()).toBe(ORIGINAL);
  expect(
    (
      await chat(first.url, first.apiKey, `${relayKey}--deepseek-v4-pro`).catch(() => ({
        status: 0,
      }))
    ).status,
  ).not.toBe(200);
});
