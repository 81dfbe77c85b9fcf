import { defineTexts } from "@/frame/texts";

export const { useI18n } = defineTexts({
  "menu.about": "关于",
  "about.tagline": "ChatGPT 与 Codex CLI 的中转助手",
  "update.current": "当前版本 {version}",
});
