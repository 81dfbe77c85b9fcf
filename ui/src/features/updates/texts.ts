import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "update.confirmTitle": "更新 Pelmora",
  "update.current": "当前版本 {version}",
  "update.releaseNotes": "本版更新内容",
  "update.noReleaseNotes": "此版本暂未提供详细更新说明。",
  "update.restartWarning":
    "确认后将下载并安装更新，完成后自动重启 Pelmora。请先保存您正在进行的操作。",
  "update.releaseChanged": "可用版本已发生变化，请关闭此窗口并重新查看更新内容。",
  "update.later": "稍后",
  "update.restartNow": "更新并重启",
  "update.installLocationBlocked":
    "当前 Pelmora 运行在只读或临时位置,无法自动更新。请先一键移到「应用程序」并重启,或退出后手动把 Pelmora 拖到「应用程序」再打开。",
  "update.menu": "检查更新",
  "update.upToDate": "已是最新版本",
  "update.failed": "更新失败,请稍后重试。",
  "update.available": "发现新版本 {version}",
  "update.now": "立即更新",
  "update.downloading": "正在下载更新 {percent}%…",
  "update.installing": "正在安装,即将重启…",
  "update.progress": "更新进度",
  "forceUpdate.title": "需要更新到最新版本",
  "forceUpdate.desc": "当前版本 {current} 过低,需更新到 {min} 或更高版本才能继续使用。",
  "forceUpdate.now": "立即更新",
  "forceUpdate.checking": "正在获取更新…",
  "forceUpdate.downloading": "正在下载更新 {percent}%…",
  "forceUpdate.installing": "正在安装,即将重启…",
  "forceUpdate.noPackage": "暂时无法获取更新包,请稍后重试或前往官网下载最新版。",
  "forceUpdate.failed": "更新失败,请稍后重试,或前往官网下载最新版。",
  "forceUpdate.retry": "重试",
});
