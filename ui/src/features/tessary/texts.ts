import { defineTexts } from "@/frame/texts";

export const { useI18n } = defineTexts({
  "nav.tessary": "Tessary",
  "remoteBadge.starting": "Tessary 启动中",
  "remoteBadge.running": "Tessary 待命中",
  "remoteBadge.connected": "{n} 台手机已连接",
  "remoteBadge.phones": "{n} 个任务执行中",
  "remoteBadge.tip": "Tessary 已开启，手机可向这台电脑派发任务",
});
