import { defineTexts } from "@/frame/texts";

export const { useI18n } = defineTexts({
  "support.qrAlt": "客服微信二维码",
});
