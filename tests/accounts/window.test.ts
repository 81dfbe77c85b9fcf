// A ChatGPT account signed in from the relay page of the real window, with its quota shown.

import { afterEach, beforeEach, expect, test } from "vitest";
import { ProviderStandIn } from "../../tools/service/providers";
import { StandInService } from "../../tools/service/service";
import { DEMO_PHONE, SIGN_IN_CODE } from "../../tools/service/state";
import { Desktop } from "../support/desktop";

let service: StandInService;
let provider: ProviderStandIn;
let desktop: Desktop;

beforeEach(async () => {
  service = await StandInService.start();
  provider = await ProviderStandIn.start();
});

afterEach(async () => {
  await desktop?.dispose();
  await provider.stop();
  await service.stop();
});

test("an account signs in from the relay page and shows its quota", async () => {
  desktop = await Desktop.start({
    product: { ...service.productSettings(), ...provider.productSettings() },
  });
  await desktop.signInFromFirstStart(DEMO_PHONE, SIGN_IN_CODE);

  await desktop.click("Pelmora Switch");
  await desktop.click("添加供应商");
  await desktop.click("ChatGPT");
  await desktop.click("登录并添加");
  await desktop.waitForText("PELM-0RA1");
  await desktop.screenshots("account-sign-in");
  provider.state.approved = true;
  await desktop.waitForText("OAuth 登录");
  await desktop.waitForText("剩余");
  await desktop.screenshots("account-row");
  await desktop.click("编辑");
  await desktop.waitForText("ChatGPT 额度");
  await desktop.screenshots("account-editor");
  expect(provider.requestsTo("/backend-api/wham/usage").length).toBeGreaterThan(0);
});
