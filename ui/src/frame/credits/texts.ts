import { defineTexts } from "@/frame/texts";

export const { useI18n } = defineTexts({
  "estimate.label": "约合多少 tokens?",
  "estimate.unavailable": "算力按 token 用量折算扣减,不同模型单价不同。",
  "estimate.headline": "预估: {credits} ≈ {tokens} tokens",
  "estimate.output": "含上下文重复读取,其中模型输出约 {n} tokens",
  "estimate.basis": "预估依据:",
  "estimate.pricedBy": "按 {model} 计价(每百万 tokens)",
  "estimate.changeModel": "换一个模型看预估",
  "estimate.modelList": "每 1 万算力约合",
  "estimate.prices": "未缓存输入 {in} / 缓存输入 {cached} / 输出 {out}",
  "estimate.typical": "典型请求中 输入 : 输出 ≈ {ratio},其中 {hit} 命中缓存",
  "estimate.blended": "综合单价 ≈ {blended} / 百万 tokens",
  "estimate.per10k": "即 1 万算力(¥1) ≈ {per10k} tokens",
  "estimate.othersCheaper": "其他模型单价更低,可跑的量更多;以实际消耗为准。",
  "estimate.othersDiffer": "其他模型单价不同,换算结果随之不同;以实际消耗为准。",
});
