import { defineTexts } from "@/frame/texts";

export const { useI18n } = defineTexts({
  "notify.denied.title": "系统通知已关闭",
  "notify.denied.desc":
    "您此前拒绝了本应用发送系统通知，手机连接、手机派来任务、ChatGPT 被远程重启与新公告的提醒都不会出现。",
  "notify.denied.open": "打开系统通知设置",
});
