import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "customRelay.signInFirst": "请先登录后再配置自定义中转站",
  "customRelay.customFallback": "自定义",

  "relayMode.chip": "自定义供应商",
  "relayMode.activeDesc":
    "当前工具的请求由本机直接发往该供应商，不经过 Pelmora 的服务器。该供应商的可用性、计费与内容均由该供应商负责，Pelmora 不参与转发，亦不提供技术支持或背书。",
  "relayMode.usageNote": "本应用中的余额与用量仅统计 Pelmora 的消耗。",
  "relayMode.headerNote": "请求由本机直接发往该供应商，不经过 Pelmora",
  "relayMode.footerTip":
    "当前请求来源为自定义中转站，请求不经过 Pelmora。点击前往「Pelmora Switch」",
  "relayMode.windowTitle": "自定义供应商：{name}",

  "relayMode.injectTarget": "模型菜单",
  "relayMode.injectDesc":
    "模型菜单中，带供应商前缀的条目由本机直接发往对应供应商，不经过 Pelmora 的服务器；不带前缀的条目仍走 Pelmora。第三方供应商的可用性、计费与内容均由该供应商负责，Pelmora 不参与转发，亦不提供技术支持或背书。",
  "relayMode.headerNoteInject": "菜单中带供应商前缀的条目不经过 Pelmora",
  "relayMode.footerTipInject":
    "模型菜单中已写入自定义供应商，带供应商前缀的条目不经过 Pelmora。点击前往「Pelmora Switch」",
  "relayMode.windowTitleInject": "含自定义供应商",

  "relayMode.consentTitle": "切换到自定义中转站",
  "relayMode.consentAck": "我已知悉：请求不经过 Pelmora，由该供应商负责。",
  "relayMode.consentConfirm": "确认切换",
});
