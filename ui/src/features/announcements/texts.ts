import { defineTexts } from "@/frame/texts";

export const { useI18n } = defineTexts({
  "announce.button": "通知",
  "announce.buttonUnread": "通知（有未读内容）",
  "announce.title": "通知",
  "announce.unread": "{count} 条未读",
  "announce.loading": "正在获取通知…",
  "announce.failed": "通知暂时无法获取,请稍后重试。",
  "announce.empty": "暂无通知",
  "announce.itemLabel": "{title}，{state}，发布于 {time}",
  "announce.stateUnread": "未读",
  "announce.stateRead": "已读",
  "announce.publishedAt": "发布于 {time}",
  "announce.imageAlt": "通知「{title}」配图",
});
