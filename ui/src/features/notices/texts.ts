import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "gate.invalidPrompt.title": "请求内容未被接受",
  "gate.invalidPrompt.body":
    "模型服务未接受本次请求内容。请检查并调整内容后重新发送；若仍无法完成，请联系客服。此提示不代表已确认违反内容政策。",
  "gate.contentPolicy.title": "内容安全检查未通过",
  "gate.contentPolicy.body":
    "本次请求未通过内容安全检查，无法继续处理。请调整内容后重新发送；若您认为这是误判，请联系客服。",
  "gate.cyberPolicy.title": "安全检查未通过",
  "gate.cyberPolicy.body":
    "模型服务因安全规则拒绝了本次请求，无法继续处理。若您需要进一步核实，请联系客服。",
  "gate.accountDisabled.title": "账号已停用",
  "gate.accountDisabled.body": "当前账号已停用，暂时无法继续使用模型服务。请联系客服核实账号状态。",
  "gate.risk.requestId": "请求编号：{id}",
  "gate.risk.dismiss": "知道了",
  "gate.usageLimit.title": "Pelmora · 套餐额度已用完",
  "gate.usageLimit.body":
    "本次请求已被拦下。可在「总览」页购买加量包提高额度上限,或开启「套餐用完自动扣钱包」从余额续扣。",
  "gate.usageLimit.toast": "套餐额度已用完,可在「总览」页提高额度上限",
  "gate.modelEntitlement.title": "Pelmora · 已改用其他模型",
  "gate.modelEntitlement.body":
    "{from} 为订阅用户专属,本次请求已改用 {to} 完成,按 {to} 计费。订阅后即可使用,入口在「充值」页。",
  "gate.modelEntitlement.toast": "{from} 为订阅用户专属,本次已改用 {to}",
  "gate.modelEntitlement.dialogTitle": "{from} 为订阅专属模型",
  "gate.modelEntitlement.dialogBody":
    "未订阅期间,您主动发起的对话会自动改用 {to} 完成,并按 {to} 计费 —— 两者单价不同,请留意您的用量。",
  "gate.modelEntitlement.dialogScope":
    "当前工具自动发起的压缩上下文、整理记忆等后台请求不在此列,仍使用 {from}。",
  "gate.modelEntitlement.dialogHint": "订阅后不再自动改用其他模型,{from} 可正常使用。",
  "gate.modelEntitlement.dismiss": "知道了",
  "gate.modelEntitlement.subscribe": "前往订阅",
  "menu.support": "联系客服",
  "dash.codexUpdate.action": "升级",
  "dash.codexUpdate.downloading": "升级中 {percent}%",
  "dash.codexUpdate.installing": "正在安装…",
  "dash.codexUpdate.tip": "有新版 {latest} 可升级,点击开始。升级前请先退出 ChatGPT。",
  "upgrade.title": "升级 {app}",
  "upgrade.current": "当前版本",
  "upgrade.latest": "可升级到",
  "upgrade.size": "下载大小",
  "upgrade.desc": "将下载新版本并覆盖安装到「应用程序」文件夹,过程中请保持网络连接。",
  "upgrade.keeps": "历史会话记录与当前配置不会受到影响。",
  "upgrade.running": "{app} 正在运行,请先退出后再升级。",
  "upgrade.recheck": "重新检查",
  "upgrade.confirm": "开始升级",
});
