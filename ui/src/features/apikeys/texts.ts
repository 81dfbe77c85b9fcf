import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "keys.title": "长效 API Key",
  "keys.billing": "计费",
  "keys.billingText": "从当前空间的钱包余额扣费,不支持订阅套餐。",
  "keys.concurrency": "并发",
  "keys.concurrencyMax": "每把密钥最多 {max} 个并发请求,超出的请求将被直接拒绝,不排队。",
  "keys.concurrencyText": "每把密钥有独立的并发上限,超出的请求将被直接拒绝,不排队。",
  "keys.use": "用途",
  "keys.useText":
    "仅供开发与测试阶段使用。我方不对该接入方式的可用性与稳定性作出承诺,如用于生产环境,相关风险与后果需由您自行承担。",
  "keys.guide": "使用 OpenAI 兼容地址，API Key 可直接用于 ChatGPT 与 Codex CLI。",
  "keys.baseHint": "OpenAI 兼容 · 接口补 /chat/completions 或 /responses",
  "keys.baseUrl": "中转地址(Base URL)",
  "keys.copySuffix": "{label} · 复制",
  "keys.head": "API Key",
  "keys.limitHint": "永不过期 · 当前空间最多 {max} 把 · 从当前空间钱包按算力扣费",
  "keys.limitFailed": "密钥不随登录状态失效 · 暂时无法确认密钥上限",
  "keys.limitLoading": "密钥不随登录状态失效 · 正在读取密钥上限",
  "keys.newWarning": "请立即复制保存:密钥只显示这一次,关闭后无法再查看;丢失只能删除后重新生成。",
  "keys.saved": "我已保存,关闭",
  "keys.namePlaceholder": "给这把密钥起个名(如:数据同步脚本)",
  "keys.create": "生成",
  "keys.atLimit": "当前空间已达到 {max} 把上限，删除不再使用的 Key 后可继续生成。",
  "keys.empty": "还没有密钥。生成一把即可在您自己的程序中使用。",
  "keys.used": "已用 {credit}",
  "keys.lastUsed": "最后使用 {time}",
  "keys.neverUsed": "从未使用",
  "keys.delete": "删除 API Key",
  "keys.deleteText":
    "删除「{name}」({hint})后，使用它的服务将无法继续调用，且无法恢复。其他密钥、账户余额与用量记录不会被改动。",
  "keys.deleteConfirm": "删除",
});
