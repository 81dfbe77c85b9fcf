import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "workbuddy.title": "适配 WorkBuddy",
  "workbuddy.desc":
    "将 Pelmora 账号或 Pelmora Switch 中的 API Key 供应商接入 WorkBuddy，在模型菜单中选择使用。",
  "workbuddy.signInFirst": "请先登录后再配置 WorkBuddy。",
  "workbuddy.manage": "管理供应商",
  "workbuddy.installed": "WorkBuddy 已安装 {version}",
  "workbuddy.notInstalled": "尚未检测到 WorkBuddy",
  "workbuddy.running": "已写入 {count} 个模型，本机接入服务运行中",
  "workbuddy.stopped": "已写入 {count} 个模型，本机接入服务尚未运行",
  "workbuddy.notApplied": "尚未应用接入配置",
  "workbuddy.detect": "重新检测",
  "workbuddy.redetected": "已重新检测，尚未应用的供应商选择已保留，请核对后再次应用。",
  "workbuddy.download": "获取 WorkBuddy",
  "workbuddy.chooseDirectory": "选择配置目录",
  "workbuddy.directoryHint":
    "使用自定义目录或专享版本时，请选择 WorkBuddy 实际使用的配置目录。项目内的模型配置可能优先于此处设置。",
  "workbuddy.serviceHint":
    "使用接入的模型时，请保持 Pelmora 在后台运行。此接入独立于 Codex 服务。Pelmora 模型使用当前账号额度；其他模型由所选供应商计费。",
  "workbuddy.foreignOwner":
    "此目录已有其他账号或另一份 Pelmora 管理的接入，请先由原管理方移除接入。",
  "workbuddy.pending": "配置提交尚未完全确认，请重新检测后更新配置或移除接入。",
  "workbuddy.conflict":
    "部分模型已在 WorkBuddy 中被修改。为保留您的修改，请先移除接入，再核对并重新配置。",
  "workbuddy.providers": "选择供应商",
  "workbuddy.protocolHint": "模型沿用 Pelmora Switch 的配置；如需调整，请点击「管理供应商」。",
  "workbuddy.builtInHint": "使用当前个人或团队空间的订阅额度与余额，与 Codex 共享用量。",
  "workbuddy.modelCount": "{count} 个模型",
  "workbuddy.configureModels": "尚未配置模型，请先点击「管理供应商」在 Pelmora Switch 中完成配置。",
  "workbuddy.catalogUnavailable": "暂时无法获取模型清单，请点击「重新检测」重试。",
  "workbuddy.oauthPending":
    "账号授权供应商暂未适配 WorkBuddy，请使用支持 Chat Completions 的 API Key 供应商。",
  "workbuddy.keyRequired": "尚未保存 API Key，请先在 Pelmora Switch 中完成配置。",
  "workbuddy.missing": "部分已接入的供应商已被移除，请取消接入后更新配置。",
  "workbuddy.exclude": "取消接入",
  "workbuddy.selected": "已选择 {count} 家供应商 · {models} 个模型",
  "workbuddy.menuHint": "Pelmora 模型不带前缀，其他模型的供应商前缀与 Pelmora Switch 一致。",
  "workbuddy.remove": "移除接入",
  "workbuddy.apply": "应用到 WorkBuddy",
  "workbuddy.applied": "配置已写入，请在 WorkBuddy 的模型菜单中选择接入模型，并完成一次实际任务。",
  "workbuddy.removeFacts":
    "将移除此目录中由本应用管理且未被您修改的 {count} 个模型条目，并撤销对应的本机接入。",
  "workbuddy.removePreserve":
    "保留 WorkBuddy 原有模型、账号登录、聊天记录、其他配置和 Pelmora Switch 供应商。已在 WorkBuddy 中修改的条目将保留，移除后其中的本机接入地址不再可用。",
  "workbuddy.removeConfirm": "确认移除",
  "workbuddy.removed": "接入已移除，WorkBuddy 原有配置已保留。",
  "workbuddy.removedWithChanges":
    "接入已移除，保留了 {count} 个曾在 WorkBuddy 中修改的条目；这些条目中的本机接入地址已失效，请在 WorkBuddy 中核对。",
  "workbuddy.consentTitle": "将供应商接入 WorkBuddy",
  "workbuddy.consentBody":
    "接入后，您可以在 WorkBuddy 中选择该供应商的模型。请求由本机直接发送至该供应商，不经过 Pelmora 的服务器。可用性、计费与内容由该供应商负责，Pelmora 不提供技术支持或背书。",
  "workbuddy.loading": "正在检测 WorkBuddy…",
});
