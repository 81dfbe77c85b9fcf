// A ChatGPT account signed in from the relay page of the real window, with its quota shown.

import { afterEach, beforeEach, expect, test } from "vitest";
import { ProviderStandIn } from "../../tools/service/providers";
import { withStandInService } from "../support/signed-in";

let provider: ProviderStandIn;

afterEach(() => provider.stop());
const setup = withStandInService();
beforeEach(async () => {
  provider = await ProviderStandIn.start();
});

test("an account signs in from the relay page and shows its quota", async () => {
  await setup.startSignedIn({ product: provider.productSettings() });

  await setup.desktop.click("Pelmora Switch");
  await setup.desktop.click("添加供应商");
  await setup.desktop.click("ChatGPT");
  await setup.desktop.click("登录并添加");
  await setup.desktop.waitForText("PELM-0RA1");
  await setup.desktop.screenshots("account-sign-in");
  provider.state.approved = true;
  await setup.desktop.waitForText("OAuth 登录");
  await setup.desktop.waitForText("剩余");
  await setup.desktop.screenshots("account-row");
  await setup.desktop.click("编辑");
  await setup.desktop.waitForText("ChatGPT 额度");
  await setup.desktop.screenshots("account-editor");
  // Spending a card asks first, inside the editor's panel.
  await setup.desktop.click("使用重置卡");
  await setup.desktop.waitForText(
    "将为此 ChatGPT 账号使用 1 张重置卡，恢复 Codex 使用额度。当前可用 2 张，使用后无法撤销。",
  );
  await setup.desktop.screenshots("account-reset-confirm");
  expect(provider.requestsTo("/backend-api/wham/usage").length).toBeGreaterThan(0);
});
