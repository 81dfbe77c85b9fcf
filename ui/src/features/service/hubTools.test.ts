import { beforeEach, expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { operationGuard } from "@/frame/operations";
import type { RelayConfig } from "@/frame/service";
import { PERSONAL_WORKSPACE, selectWorkspace } from "@/frame/session";
import { service } from "./service";

const config = { apiKey: "pm-team-key-0123456789", baseUrl: "https://r1.relay.example" };

beforeEach(() => {
  operationGuard.open();
  fakeBridge.handle("sync_hub_codex_tools", () => ({
    installed: true,
    directorySynced: true,
    sourceCount: 0,
    promptNames: ["/prompts:ask-team"],
  }));
  fakeBridge.handle("clear_hub_codex_tools", () => null);
});

test("a team gets the team tools with the service's key only while the service runs", async () => {
  selectWorkspace("w1");
  service.store.setState({ phase: "stopped", config: config as RelayConfig });
  await service.followWorkspace();
  expect(fakeBridge.callsOf("sync_hub_codex_tools")).toEqual([]);

  service.store.setState({ phase: "active" });
  await service.followWorkspace();
  expect(fakeBridge.callsOf("sync_hub_codex_tools")).toEqual([{ apiKey: config.apiKey }]);
  expect(fakeBridge.callsOf("clear_hub_codex_tools")).toEqual([]);
});

test("the personal space takes the team tools away, whether the service runs or not", async () => {
  selectWorkspace(PERSONAL_WORKSPACE);
  service.store.setState({ phase: "stopped", config: config as RelayConfig });
  await service.followWorkspace();
  expect(fakeBridge.callsOf("clear_hub_codex_tools")).toHaveLength(1);
  expect(fakeBridge.callsOf("sync_hub_codex_tools")).toEqual([]);
});
