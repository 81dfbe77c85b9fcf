import { defineTexts } from "@/frame/texts";

export const { useI18n } = defineTexts({
  "settings.title": "设置",
  "settings.section.accountTeam": "账号与团队",
  "settings.section.invoice": "发票",
  "settings.section.general": "常规",
  "settings.section.devices": "设备",
  "settings.section.accountActions": "账号操作",
  "settings.theme.title": "外观主题",
  "settings.theme.desc": "跟随系统,或强制浅色 / 深色。修改即时生效。",
  "settings.theme.system": "跟随系统",
  "settings.theme.light": "浅色",
  "settings.theme.dark": "深色",
  "settings.lang.title": "语言",
  "settings.lang.desc": "选择界面语言。修改即时生效。",
  "settings.autolaunch.title": "开机自动启动",
  "settings.autolaunch.desc": "登录系统后自动启动 Pelmora 并静默驻留后台，可从菜单栏 / 托盘唤出。",
  "settings.preventAutomaticSleep.title": "防止睡眠与锁屏",
  "settings.preventAutomaticSleep.desc":
    "开启后，电脑与屏幕不会自动进入睡眠，也不会自动锁屏；手动锁屏后屏幕仍会正常关闭。",
});
