import { defineTexts } from "@/frame/texts";

const zh = {
  "nav.lab": "更多功能",
  "settings.lab.title": "更多功能",
  "settings.lab.desc": "上方功能同时显示在侧栏，最多 4 项；其余功能集中列在下方。",
  "settings.lab.common": "常用功能",
  "settings.lab.other": "其他功能",
  "settings.lab.dragSort": "拖动排序",
  "settings.lab.emptySlot": "空位",
  "settings.lab.automation.title": "Pelmora CLI",
  "settings.lab.automation.desc":
    "通过命令行访问 Pelmora 各项能力，涵盖客户端操作、Codex 代理接入与自动化集成。",
  "settings.lab.chatHistory.title": "聊天记录管理",
  "settings.lab.chatHistory.desc": "导出、导入本机聊天记录，并可删除不再需要的会话以释放磁盘空间。",
  "settings.lab.skillHub.title": "技能中心",
  "settings.lab.skillHub.desc":
    "浏览并安装 SkillHub 平台提供的当前工具 Skill，用于扩展当前工具的能力。",
  "settings.lab.contextWindow.title": "上下文上限",
  "settings.lab.contextWindow.desc":
    "设置当前工具单次请求可携带的最大上下文长度；恢复默认后沿用当前工具自带的上限。",
  "workbuddy.title": "适配 WorkBuddy",
  "workbuddy.desc":
    "将 Pelmora 账号或 Pelmora Switch 中的 API Key 供应商接入 WorkBuddy，在模型菜单中选择使用。",
  "settings.lab.customRelay.title": "Pelmora Switch",
  "settings.lab.customRelay.desc":
    "添加并切换 Pelmora 以外的供应商，例如其他中转站或公司自建的服务，无需另装 CC Switch。此类请求不经过 Pelmora。",
  "nav.tutorial": "使用帮助",
  "settings.lab.tutorial.desc": "查看 Pelmora 使用指南、功能教程与常见问题。",
  "nav.distributor": "推广",
  "settings.lab.distributor.desc":
    "管理邀请码,查看已邀请用户与返现明细。仅对已获推广资格的账户显示。",
  "settings.lab.apiKeys.title": "长效 API Key",
  "settings.lab.apiKeys.desc":
    "生成不随登录状态失效的 API Key，供服务器或其他程序调用 Pelmora 接口。",
  "settings.lab.netProxy.title": "修复 ChatGPT 界面语言",
  "settings.lab.netProxy.desc": "解决 ChatGPT 一直显示英文、无法切换为中文的问题。修复一次即可。",
  "ctxwin.nav.tipGlobal": "上下文上限已调整为 {n} tokens",
  "ctxwin.nav.tipPerModel": "已按模型分别调整上下文上限：共 {c} 个模型，最高 {n} tokens",
  "ctxwin.nav.tipOver": "超过 {t} tokens 的部分由 OpenAI 按更高单价计价",
} as const;

export const { translate, useI18n } = defineTexts(zh);

/** A text without placeholders: the names and descriptions of the features. */
export type PlainTextKey = {
  [Key in keyof typeof zh]: (typeof zh)[Key] extends `${string}{${string}` ? never : Key;
}[keyof typeof zh];
