import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "sub.usedPercent": "已用 {percent}%",
  "sub.resetIn.soon": "即将重置",
  "sub.resetIn.dh": "约 {d} 天 {h} 小时后重置",
  "sub.resetIn.hm": "约 {h} 小时 {m} 分后重置",
  "sub.resetIn.m": "约 {m} 分钟后重置",
});
