// What the providers that we have adapted document about their models' reasoning levels. The
// provider and its endpoint are recognised from the base address alone.

import { type Product, product } from "@/frame/bridge";
import type { ReasoningLevel, ReasoningSetting } from "./reasoning";

export type EndpointKind =
  | "deepseek"
  | "zhipu"
  | "zhipu-chat"
  | "kimi"
  | "minimax"
  | "aliyun"
  | "aliyun-chat"
  | "tencent"
  | "tencent-chat"
  | "doubao"
  | "baidu"
  | "spark";

export type PresetNote =
  "toggle" | "productDefault" | "zhipuEndpoint" | "chatEndpoint" | "unverified";

export interface PresetLookup {
  reasoning?: ReasoningSetting;
  source?: string;
  note?: PresetNote;
}

const DOCS = {
  deepseek: "https://api-docs.deepseek.com/guides/codex",
  zhipu: "https://docs.bigmodel.cn/cn/coding-plan/tool/codex",
  kimi: "https://platform.moonshot.cn/docs/api/responses",
  minimax: "https://platform.minimaxi.com/docs/token-plan/codex",
  aliyunResponses: "https://help.aliyun.com/zh/model-studio/responses-api",
  aliyunCodex: "https://help.aliyun.com/zh/model-studio/codex",
  tencent: "https://cloud.tencent.com/document/product/1823/responses",
  tencentPlan: "https://cloud.tencent.com/document/product/1772/coding-plan",
};

/** A host as the URL parser writes it, so that it compares with a parsed address's host. */
function parsedHost(address: string): string | null {
  try {
    return new URL(address).hostname || null;
  } catch {
    return null;
  }
}

// The hosts are product settings, so that a deployer's build and the tests can name others.
const HOSTS = Object.fromEntries(
  Object.entries(product.providerHosts).map(([name, host]) => [
    name,
    parsedHost(`https://${host}`),
  ]),
) as Record<keyof Product["providerHosts"], string | null>;
const DEEPSEEK_HOST = parsedHost(product.deepseekOrigin);

/** Where Zhipu serves Codex, for the note on its other endpoints. */
export const ZHIPU_CODEX_ENDPOINT = `https://${product.providerHosts.zhipu}/api/v1`;

const ALIYUN_REGIONS = [
  "cn-beijing",
  "ap-southeast-1",
  "us-east-1",
  "eu-central-1",
  "ap-northeast-1",
  "cn-hongkong",
];
const isModelStudioHost = (host: string) => {
  const [label, region, ...rest] = host.split(".");
  return (
    !!label &&
    /^[a-z0-9-]+$/.test(label) &&
    ALIYUN_REGIONS.includes(region ?? "") &&
    rest.join(".") === HOSTS.modelStudioDomain
  );
};

const is =
  (...hosts: (string | null)[]) =>
  (host: string) =>
    hosts.includes(host);

/** Host, the paths it serves, and the kind they are. The first rule that matches counts. */
const RULES: { host: (host: string) => boolean; paths: string[]; kind: EndpointKind }[] = [
  { host: is(DEEPSEEK_HOST), paths: ["", "/v1"], kind: "deepseek" },
  { host: is(HOSTS.zhipu), paths: ["/api/v1"], kind: "zhipu" },
  { host: is(HOSTS.zhipu), paths: ["/api/paas/v4", "/api/coding/paas/v4"], kind: "zhipu-chat" },
  { host: is(HOSTS.moonshot), paths: ["/v1"], kind: "kimi" },
  { host: is(HOSTS.minimax, HOSTS.minimaxInternational), paths: ["/v1"], kind: "minimax" },
  {
    host: (h) => is(HOSTS.dashscope, HOSTS.dashscopeInternational)(h) || isModelStudioHost(h),
    paths: ["/compatible-mode/v1"],
    kind: "aliyun",
  },
  { host: is(HOSTS.dashscopeCodingPlan), paths: ["/v1"], kind: "aliyun-chat" },
  { host: is(HOSTS.tokenHub), paths: ["/v1"], kind: "tencent" },
  { host: is(HOSTS.lkeap), paths: ["/coding/v3", "/plan/v3"], kind: "tencent-chat" },
  { host: is(HOSTS.tokenHub), paths: ["/plan/v3"], kind: "tencent-chat" },
  { host: is(HOSTS.ark), paths: ["/api/v3"], kind: "doubao" },
  { host: is(HOSTS.qianfan), paths: ["/v2"], kind: "baidu" },
  { host: is(HOSTS.spark), paths: ["/x2", "/v2"], kind: "spark" },
];

interface Preset {
  endpoints: EndpointKind[];
  models: string[];
  levels: ReasoningLevel[];
  default: ReasoningLevel;
  note?: "toggle" | "productDefault";
  source: string;
}

const DEEPSEEK: Pick<Preset, "levels" | "default"> = {
  levels: ["low", "high", "max"],
  default: "high",
};

const PRESETS: Preset[] = [
  {
    endpoints: ["deepseek"],
    models: ["deepseek-flash", "deepseek-v4-pro"],
    ...DEEPSEEK,
    source: DOCS.deepseek,
  },
  {
    endpoints: ["zhipu"],
    models: ["glm-5.3"],
    levels: ["low", "high", "max"],
    default: "max",
    source: DOCS.zhipu,
  },
  {
    endpoints: ["kimi"],
    models: ["kimi-k3"],
    levels: ["low", "high", "max"],
    default: "max",
    source: DOCS.kimi,
  },
  {
    endpoints: ["minimax"],
    models: ["MiniMax-M3"],
    levels: ["none", "high"],
    default: "high",
    note: "toggle",
    source: DOCS.minimax,
  },
  {
    endpoints: ["aliyun"],
    models: [
      "qwen3.8-max",
      "qwen3.8-max-0902",
      "qwen3.8-flash",
      "qwen3.8-2.4t-a95b",
      "qwen3.8-27b",
    ],
    levels: ["none", "low", "medium", "xhigh"],
    default: "xhigh",
    source: DOCS.aliyunResponses,
  },
  {
    endpoints: ["aliyun"],
    models: ["deepseek-v4-flash-0731", "deepseek-v4-pro-0813"],
    levels: ["none", "low", "high", "max"],
    default: "high",
    source: DOCS.aliyunResponses,
  },
  {
    endpoints: ["aliyun"],
    models: ["glm-5.3"],
    levels: ["low", "high", "max"],
    default: "max",
    source: DOCS.aliyunResponses,
  },
  {
    endpoints: ["aliyun"],
    models: ["glm-5.2", "deepseek-v4-pro", "deepseek-v4-flash"],
    levels: ["none", "high", "max"],
    default: "high",
    source: DOCS.aliyunResponses,
  },
  {
    endpoints: ["tencent"],
    models: ["hy3", "deepseek-v4-flash", "deepseek-v4-pro"],
    levels: ["none", "low", "medium", "high"],
    default: "high",
    note: "productDefault",
    source: DOCS.tencent,
  },
  {
    endpoints: ["tencent"],
    models: ["qwen3.5-flash", "qwen3.5-plus"],
    levels: ["none", "low", "medium"],
    default: "medium",
    note: "productDefault",
    source: DOCS.tencent,
  },
];

export function recognizeProviderEndpoint(baseUrl: string): EndpointKind | null {
  let url: URL;
  try {
    url = new URL(baseUrl);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.port || url.username || url.password) return null;
  if (url.search || url.hash || baseUrl.includes("?") || baseUrl.includes("#")) return null;
  // The parser drops the default port; an address that names it is not the provider's own.
  if (/^https:\/\/[^/]*:\d*(\/|$)/i.test(baseUrl)) return null;
  const path = url.pathname.replace(/\/+$/, "");
  const rule = RULES.find(({ host, paths }) => host(url.hostname) && paths.includes(path));
  return rule?.kind ?? null;
}

export function lookupReasoningPreset(baseUrl: string, model: string): PresetLookup {
  const kind = recognizeProviderEndpoint(baseUrl);
  const preset =
    kind &&
    PRESETS.find(({ endpoints, models }) => endpoints.includes(kind) && models.includes(model));
  if (preset) {
    return {
      reasoning: { levels: [...preset.levels], default: preset.default },
      source: preset.source,
      ...(preset.note && { note: preset.note }),
    };
  }
  if (model.toLowerCase().includes("deepseek")) {
    return {
      reasoning: { levels: [...DEEPSEEK.levels], default: DEEPSEEK.default },
      source: DOCS.deepseek,
    };
  }
  if (kind === "zhipu-chat") return { note: "zhipuEndpoint", source: DOCS.zhipu };
  if (kind === "aliyun-chat") return { note: "chatEndpoint", source: DOCS.aliyunCodex };
  if (kind === "tencent-chat") return { note: "chatEndpoint", source: DOCS.tencentPlan };
  return kind ? { note: "unverified" } : {};
}

export const presetReasoningFor = (baseUrl: string, model: string) =>
  lookupReasoningPreset(baseUrl, model).reasoning;
