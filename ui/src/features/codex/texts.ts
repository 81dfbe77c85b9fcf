import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "codexHost.cli": "Codex CLI",
  "codexHost.switchTip": "切换主要使用的工具",
  "codexHost.steppedAside":
    "未检测到您选择的 {wanted}，当前暂时使用 {actual}。请安装 {wanted}，或切换回已安装的工具。",
  "codexHost.hint": "选择主要工具，优先使用其入口与程序路径。两者均受支持。",

  "dash.openCodex": "打开 {app}",
  "dash.codexVersion.short": "本机当前版本 {version}",
  "dash.codexVersion.unknown": "正在检测本机版本…",
  "dash.codexVersion.missing": "本机尚未安装",
  "dash.installCodex": "安装 {app}",
  "dash.installCodexTip": "未检测到 {app} 桌面端,点击前往安装",

  "restart.title": "重启 {app}",
  "restart.desc":
    "将退出并重新打开 {app},这会中断当前正在进行的会话。重启后会读取最新的中转配置。确定继续吗?",
  "restart.descOff":
    "将退出并重新打开 {app},这会中断当前正在进行的会话。重启后即可恢复登录配置，使用您的 OpenAI 账号。确定继续吗?",
  "restart.openDesc": "{app} 已在运行。需重启后才会应用最新的中转配置;也可仅把窗口切到前台。",
  "restart.routeTitle": "线路已切换",
  "restart.routeDesc": "已切换至“{route}”。新的配置已经写入，重启 {app} 后才会生效。",
  "restart.later": "稍后重启",
  "restart.justOpen": "仅切换到 {app}",
  "restart.confirm": "重启",
  "restart.restarting": "正在重启…",

  "catalogUpdate.title": "模型列表已更新",
  "catalogUpdate.desc": "请重启 {app}，以在模型菜单中选择以下新增模型：",
  "catalogUpdate.warning":
    "重启会中断 {app} 中正在执行的任务。您也可以稍后完全退出并重新打开应用。",
  "catalogUpdate.restart": "立即重启",
});
