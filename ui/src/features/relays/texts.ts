import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "customRelay.signInFirst": "请先登录后再配置自定义中转站",
  "customRelay.customFallback": "自定义",
  "nav.customRelay": "Pelmora Switch",
  "customRelay.addService": "添加供应商",
  "customRelay.privacyNote":
    "API Key 与账号授权凭据仅保存在您的电脑上，不会上传至 Pelmora，且按登录账号隔离。选择自定义供应商后，当前工具的请求由本机直接发往该供应商，不经过 Pelmora 的服务器。",
  "customRelay.title": "供应商列表",
  "customRelay.count": "共 {n} 个",
  "customRelay.subtitle": "选择当前使用的 API 服务，可添加多个并拖动排序。",
  "customRelay.subtitleInject": "在供应商的编辑弹窗中配置模型，保存后点击「应用更改」。",
  "customRelay.officialRoute": "内置供应商",
  "customRelay.customRoute": "自定义供应商",
  "oauth.loginMethod": "OAuth 登录",
  "oauth.retiredLabel": "账号登录已停止支持",
  "customRelay.select": "选择",
  "customRelay.currentRoute": "当前供应商",
  "customRelay.dragSort": "拖动排序",
  "customRelay.openWebsite": "打开官网",
  "customRelay.edit": "编辑",
  "customRelay.delete": "删除",
  "customRelay.deleteActiveBlocked": "当前供应商无法删除，请先选择其他供应商。",
  "customRelay.dragInstructions":
    "按空格键开始拖动，按上下方向键调整位置，再按空格键放置，按 Esc 取消。",
  "customRelay.dragStarted": "已拾起 {name}。",
  "customRelay.dragPosition": "目标位置：第 {n} 个自定义供应商。",
  "customRelay.dragPlaced": "已放置供应商。",
  "customRelay.dragCancelled": "已取消拖动，顺序未更改。",
  "oauth.chooseMethod": "请选择接入方式",
  "customRelay.editService": "编辑供应商",
  "customRelay.name": "名称",
  "customRelay.namePlaceholder": "例如：公司中转、备用供应商",
  "customRelay.nameRule": "仅支持中英文、数字、空格和 - _ .",
  "customRelay.nameTooLong": "名称过长，请精简后重试",
  "customRelay.nameTooManyChars": "名称最多 {max} 个字符，请精简后重试",
  "customRelay.nameCount": "{count}/{max} 个字符",
  "customRelay.website": "官网（选填）",
  "customRelay.baseUrl": "API 地址",
  "customRelay.keyLoading": "正在读取已保存的 Key…",
  "customRelay.keySaved": "已安全保存，留空则保持不变",
  "customRelay.showKey": "显示 API Key",
  "customRelay.hideKey": "隐藏 API Key",
  "customRelay.secureStorage": "API Key 保存在本机，仅用于本机转发",
  "customRelay.save": "保存",
  "customRelay.cancel": "取消",
  "customRelay.confirmDelete": "确认删除",
  "customRelay.takesEffect": "已选择，将在服务启动后生效。",
  "feature.relayDeleteBody":
    "删除后，此供应商及其写入 Codex 菜单的模型将被移除。本机聊天记录、其他供应商与您的账户资产不会被改动。此操作无法撤销。",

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
