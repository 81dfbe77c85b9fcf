import { defineTexts } from "@/frame/texts";

export const { useI18n } = defineTexts({
  "menu.support": "联系客服",
  "support.desc":
    "使用中遇到任何问题,用微信扫一扫添加客服。添加好友时把下面的备注粘贴到验证信息里,方便我们对上你的账号。",
  "support.qrAlt": "客服微信二维码",
  "support.remark": "来自PELMORA:{phone}",
  "support.copyRemark": "复制备注",
});
