import { expect, test, vi } from "vitest";
import { product } from "@/frame/bridge";
import { normalizeReasoningMap, reasoningMapFor } from "./reasoning";
import { lookupReasoningPreset, recognizeProviderEndpoint } from "./reasoningPresets";

test("providers are recognised from their own addresses only", () => {
  const cases: [string, string | null][] = [
    ["https://api.deepseek.com/v1/", "deepseek"],
    ["https://api.deepseek.com", "deepseek"],
    ["http://api.deepseek.com/v1", null],
    ["https://api.deepseek.com:443/v1", null],
    ["https://api.deepseek.com/v1?x=1", null],
    ["https://api.deepseek.com/v1#top", null],
    ["https://open.bigmodel.cn/api/coding/paas/v4", "zhipu-chat"],
    ["https://ws-1.cn-beijing.maas.aliyuncs.com/compatible-mode/v1", "aliyun"],
    ["https://ws_1.cn-beijing.maas.aliyuncs.com/compatible-mode/v1", null],
    ["not a url", null],
  ];
  for (const [url, kind] of cases) expect(recognizeProviderEndpoint(url), url).toBe(kind);
});

test("presets follow the table, with DeepSeek's as the fallback", () => {
  const zhipu = "https://open.bigmodel.cn/api/v1";
  const aliyun = "https://dashscope.aliyuncs.com/compatible-mode/v1";
  const tencent = "https://tokenhub.tencentmaas.com/v1";
  expect(lookupReasoningPreset(zhipu, "glm-5.3").reasoning).toEqual({
    levels: ["low", "high", "max"],
    default: "max",
  });
  expect(lookupReasoningPreset(aliyun, "glm-5.3").reasoning?.default).toBe("max");
  expect(lookupReasoningPreset(zhipu, "glm-5.2")).toEqual({ note: "unverified" });
  expect(lookupReasoningPreset(tencent, "deepseek-v4-pro").note).toBe("productDefault");
  expect(
    lookupReasoningPreset("https://relay.example/v1", "My-DeepSeek-R").reasoning?.levels,
  ).toEqual(["low", "high", "max"]);
  expect(lookupReasoningPreset("https://api.minimaxi.com/v1", "minimax-m3")).toEqual({
    note: "unverified",
  });
  expect(
    lookupReasoningPreset("https://open.bigmodel.cn/api/paas/v4", "deepseek-x").reasoning,
  ).toBeDefined();
  expect(lookupReasoningPreset("https://open.bigmodel.cn/api/paas/v4", "glm-5.3").note).toBe(
    "zhipuEndpoint",
  );
});

test("overrides win over presets, and stored maps are cleaned", () => {
  const deepseek = "https://api.deepseek.com/v1";
  const overrides = normalizeReasoningMap({
    " deepseek-flash ": { levels: ["max", "low", "bogus"], default: "low" },
    broken: { levels: ["low"], default: "high" },
  });
  expect(overrides).toEqual({ "deepseek-flash": { levels: ["low", "max"], default: "low" } });
  expect(
    reasoningMapFor(deepseek, ["deepseek-flash", "deepseek-v4-pro", "other"], overrides),
  ).toEqual({
    "deepseek-flash": { levels: ["low", "max"], default: "low" },
    "deepseek-v4-pro": { levels: ["low", "high", "max"], default: "high" },
  });
});

test("the providers' hosts are those of the product settings", async () => {
  vi.resetModules();
  vi.doMock("@/frame/bridge", () => ({
    product: {
      ...product,
      deepseekOrigin: "https://DeepSeek.test",
      providerHosts: {
        ...product.providerHosts,
        zhipu: "glm.test",
        modelStudioDomain: "studio.test",
      },
    },
  }));
  try {
    const moved = await import("./reasoningPresets");
    const cases: [string, string | null][] = [
      ["https://deepseek.test/v1", "deepseek"],
      ["https://api.deepseek.com/v1", null],
      ["https://glm.test/api/paas/v4", "zhipu-chat"],
      ["https://open.bigmodel.cn/api/v1", null],
      ["https://ws-1.eu-central-1.studio.test/compatible-mode/v1", "aliyun"],
      ["https://ws-1.eu-central-1.maas.aliyuncs.com/compatible-mode/v1", null],
      ["https://ws-1.eu-west-9.studio.test/compatible-mode/v1", null],
      ["https://api.moonshot.cn/v1", "kimi"],
    ];
    for (const [url, kind] of cases) expect(moved.recognizeProviderEndpoint(url), url).toBe(kind);
    expect(moved.ZHIPU_CODEX_ENDPOINT).toBe("https://glm.test/api/v1");
  } finally {
    vi.doUnmock("@/frame/bridge");
  }
});
