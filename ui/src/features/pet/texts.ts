import { defineTexts } from "@/frame/texts";

export const { useI18n } = defineTexts({
  "pet.control.hint": "在桌面显示宠物「Mokki」，可查看当前工具的任务状态。",
  "pet.control.show": "显示宠物",
  "pet.control.hide": "隐藏宠物",
  "pet.control.showAria": "显示桌面宠物",
  "pet.control.hideAria": "隐藏桌面宠物",
  "pet.settings.title": "桌面宠物",
});
