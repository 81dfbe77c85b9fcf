import { defineTexts } from "@/frame/texts";

export const { useI18n } = defineTexts({
  "settings.title": "设置",
  "settings.section.general": "常规",
  "settings.section.accountActions": "账号操作",
  "settings.theme.title": "外观主题",
  "settings.theme.desc": "跟随系统,或强制浅色 / 深色。修改即时生效。",
  "settings.theme.system": "跟随系统",
  "settings.theme.light": "浅色",
  "settings.theme.dark": "深色",
});
