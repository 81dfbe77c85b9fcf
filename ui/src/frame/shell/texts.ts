import { defineTexts } from "@/frame/texts";

export const { useI18n } = defineTexts({
  "beta.badge": "beta 版",
  "beta.badgeTip": "公开测试版",
  "nav.overview": "总览",
  "nav.billing": "充值",
  "nav.usage": "用量",
  "menu.settings": "设置",
  "workspace.personalShort": "个人",
  "workspace.currentTeam": "团队:{name}",
  "statusbar.version": "当前版本号：{version}",
  "statusbar.versionTip": "查看关于",
  "feature.busyTitle": "操作正在进行",
  "feature.busyBody": "请等待当前操作完成后再离开此页面。",
});
