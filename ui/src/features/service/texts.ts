import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "service.requestEnded": "本次请求已结束，请检查服务当前状态后再操作。",
  "service.label": "Pelmora 服务状态",
  "service.active": "运行中 · 运行详情",
  "service.unreachable": "无法连接服务 · 运行详情",
  "service.stopped": "已停止",
  "service.externalOwner": "未启用 · 正在使用命令行配置",
  "service.externalOwner.hint": "打开开关即可改由本应用接管。",
  "service.linkDrift": "已停止 · {what}已被修改",
  "service.linkDrift.what.baseUrl": "中转地址",
  "service.linkDrift.what.key": "接入密钥",
  "service.linkDrift.what.provider": "服务商配置",
  "service.linkDrift.what.other": "本机配置",
  "service.linkDrift.join": "与",
  "service.starting": "正在启用…",
  "service.stopping": "正在停用…",
  "service.restartHint": "若 {app} 正在运行,需重启后生效",
  "service.toast.enabled": "已开启 Pelmora 中转",
  "service.toast.disabled": "已停止服务,当前工具已恢复 OpenAI 登录方式",
  "service.toast.externalTookOver": "已交由命令行配置接管,本应用不再重复接管",
  "service.toast.externalCleared": "本机已不存在 Pelmora 的配置，服务已停止",
  "service.toast.linkDrift": "本机配置已被修改，请求不会发往 Pelmora，服务已停止",
  "service.toast.takenOver": "当前工具已由另一个 Pelmora 窗口接管，本窗口的服务已停止",

  "provision.failed": "配置失败:{error}",
  "provision.relayOffline": "未连接中转站",

  "relayMode.serviceLabel": "服务状态 · 自定义供应商",
  "relayMode.serviceNote": "请求发往 {name}，不经过 Pelmora",
  "relayMode.serviceNoteInject": "菜单中带供应商前缀的条目直接发往对应供应商，不经过 Pelmora",

  "restart.button": "重启 {app}",

  "customRelay.selectedWhileStopped": "已选择该供应商，开启服务后生效。",
  "customRelay.applying": "正在切换至自定义 API…",
  "customRelay.morapelApplying": "正在切换至 Pelmora…",
  "customRelay.applied": "已切换至自定义 API。",
  "customRelay.morapelApplied": "已切换至 Pelmora。",
  "customRelay.editApplying": "正在应用修改…",
  "customRelay.editApplied": "修改已保存并实时生效。",
  "catalogInject.autoRefreshed": "模型列表已自动同步。请完全退出并重新打开当前工具后生效。",

  "service.stop.title": "停止 Pelmora 服务",
  "service.stop.desc":
    "停止后将清除 Pelmora 写入当前工具的配置,当前工具随即恢复为 OpenAI 登录方式,可直接使用您自己的 ChatGPT 账号。",
  "service.stop.sessionsNotice":
    "您通过 Pelmora 产生的历史会话不会被删除。停止服务期间,这些会话在当前工具中将无法打开;重新开启服务后即可恢复正常使用。",
  "service.stop.thirdPartyNotice":
    "检测到您安装了第三方配置切换工具（如 CC Switch）。停止本服务后，请在该工具中重新切换一次，以恢复它的配置。",
  "service.stop.confirmQuestion": "确定停止服务吗?",
  "service.stop.confirm": "停止服务",

  "proxyMigration.title": "高速模式已启用",
  "proxyMigration.desc":
    "从这个版本开始，{app} 会通过 Pelmora 的本地高速通道连接。使用 {app} 时，请让 Pelmora 保持运行。",
  "proxyMigration.cloud": "云端服务",
  "proxyMigration.close.title": "关闭窗口没有影响",
  "proxyMigration.close.desc": "关闭主窗口后，Pelmora 会继续驻留在菜单栏或系统托盘。",
  "proxyMigration.quit.title": "彻底退出会中断连接",
  "proxyMigration.quit.desc":
    "从菜单栏或系统托盘退出 Pelmora 后，{app} 将暂时无法连接；重新打开 Pelmora 即可恢复。",
  "proxyMigration.autoLaunch.title": "开机自动启动 Pelmora",
  "proxyMigration.autoLaunch.desc": "推荐开启，登录系统后会静默驻留后台。",
  "proxyMigration.running":
    "检测到 {app} 正在运行。重启一次后，正在运行的客户端才会开始使用本地高速通道。",
  "proxyMigration.later": "稍后重启",
  "proxyMigration.restarting": "正在重启…",
  "proxyMigration.understood": "知道了",
});
