import { describe, expect, test } from "vitest";
import { cleanInjection } from "../relays/injection";
import type { RelayService } from "../relays/relay";
import { candidatesOf, canApply, isChanged } from "./rules";
import { workBuddyStatus as status } from "./testing/status";

const relay = (fields: Partial<RelayService>): RelayService => ({
  id: "r1",
  name: "Relay",
  baseUrl: "https://relay.test/v1",
  websiteUrl: "",
  hasApiKey: true,
  slugKey: "relay",
  ...fields,
});

const inputs = {
  injectionOf: (key: string) =>
    cleanInjection(key === "grouped" ? { enabled: true } : { customModels: ["m1"] }),
  reasoningOf: () => ({}),
};

describe("WorkBuddy candidates", () => {
  test("each provider says why it cannot be chosen", () => {
    const candidates = candidatesOf({
      ...inputs,
      services: [
        relay({ id: "a", oauth: { provider: "chatgpt", accountId: "x" } }),
        relay({ id: "b", hasApiKey: false }),
        relay({ id: "c", slugKey: "grouped" }),
        relay({ id: "d" }),
      ],
      defaultModels: null,
      status: null,
    });
    expect(candidates.map((candidate) => candidate.unavailable)).toEqual([
      "catalogUnavailable",
      "oauthPending",
      "keyRequired",
      "catalogUnavailable",
      undefined,
    ]);
    expect(candidates[4]?.models).toEqual([
      {
        providerId: "d",
        model: "m1",
        supportsToolCall: true,
        supportsImages: false,
        supportsReasoning: false,
      },
    ]);
  });

  test("applying is off with nothing to do, with too many models and with conflicts", () => {
    const applied = status({
      models: [
        {
          providerId: "morapel",
          model: "gpt-5",
          menuId: "gpt-5",
          supportsToolCall: true,
          supportsImages: false,
          supportsReasoning: false,
        },
      ],
      appliedCount: 1,
      running: true,
    });
    const selectedModels = applied.models.map(({ menuId: _, ...model }) => model);
    const changed = isChanged(["morapel"], selectedModels, applied);
    expect(changed).toBe(false);
    const base = {
      busy: false,
      status: applied,
      someSelectedUnavailable: false,
      loadingModels: false,
      missing: 0,
      modelCount: 1,
      changed,
    };
    expect(canApply(base)).toBe(false);
    expect(canApply({ ...base, status: { ...applied, running: false } })).toBe(true);
    expect(canApply({ ...base, changed: true, modelCount: 101 })).toBe(false);
    expect(canApply({ ...base, changed: true, status: { ...applied, conflictCount: 1 } })).toBe(
      false,
    );
    expect(canApply({ ...base, changed: true, missing: 1 })).toBe(false);
    expect(isChanged(["morapel", "r1"], selectedModels, applied)).toBe(true);
  });
});
