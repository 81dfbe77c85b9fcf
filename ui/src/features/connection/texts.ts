import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "connection.nav": "运行详情",
  "connection.custom.title": "自定义 API 已生效",
  "connection.custom.note":
    "当前工具的请求会发往您配置的 API。附件自动上传、图片优化与请求压缩仅在 Pelmora 中转域名及其子域名上可用。如需更换供应商，请前往「Pelmora Switch」页面。",
  "connection.title": "运行详情",
  "connection.env.title": "本机运行环境",
  "connection.env.intro": "检查 ChatGPT、Codex CLI 与本机配置，确认当前环境是否完整。",
  "connection.inUse": "当前使用",
  "connection.checking": "正在检测…",
  "connection.recheck": "重新检测",
  "connection.app.label": "{app} 桌面客户端",
  "connection.app.found": "已检测到 {app} {version}。",
  "connection.app.foundStore":
    "已检测到 {app} {version}。该平台的更新由 Microsoft Store 负责,本应用无法代为升级。",
  "connection.app.foundNoStore":
    "已检测到 {app} {version}。本机未安装 Microsoft Store,更新需从微软官方安装程序获取。",
  "connection.app.foundNoVersion": "已检测到 {app}，可直接打开使用。",
  "connection.app.missing": "未检测到 {app} 桌面客户端。",
  "connection.app.unsupported": "当前系统暂不支持 {app} 桌面客户端。",
  "connection.app.failed": "ChatGPT 检测未完成，请稍后重新检测。",
  "connection.app.reinstall": "安装 / 重新安装",
  "connection.app.install": "安装 {app}",
  "connection.app.getInstaller": "获取安装程序",
  "connection.app.checkUpdate": "检查更新",
  "connection.cli.found": "已检测到，可在终端中使用。",
  "connection.cli.missing": "未检测到；可在此安装后通过终端使用。",
  "connection.cli.failed": "Codex CLI 检测未完成，请稍后重新检测。",
  "connection.cli.docs": "去官网安装",
  "connection.config.label": "本机配置",
  "connection.config.ours": "当前是 Pelmora 配置",
  "connection.config.notOurs": "当前不是 Pelmora 配置",
  "connection.config.failed": "暂时无法读取本机配置，请稍后重新检测。",
  "connection.config.view": "查看配置",
});
