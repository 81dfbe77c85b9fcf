import { defineTexts } from "@/frame/texts";

export const { translate } = defineTexts({
  "account.loggedIn": "已登录",
  "workspace.personal": "个人空间",
  "workspace.team": "团队空间 · {name}",
  "sub.none.title": "未订阅",
});
