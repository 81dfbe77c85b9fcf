import { defineTexts } from "@/frame/texts";

export const { useI18n } = defineTexts({
  "login.title": "登录 Pelmora",
  "login.cardTitle": "手机号登录",
  "login.phone": "手机号",
  "login.phonePlaceholder": "请输入手机号",
  "login.codePlaceholder": "请输入验证码",
  "login.continue": "继续",
  "login.signingIn": "登录中",
  "login.autoCreate": "未注册的手机号将自动创建账号。",
  "login.sessionExpired": "登录已过期,请重新登录。",
  "login.inviteTitle": "需要邀请码才能注册",
  "login.inviteSubtitle": "{phone} 尚未注册",
  "login.inviteLabel": "邀请码",
  "login.invitePlaceholder": "形如 XXXX-XXXX-XXXX",
  "login.inviteValidate": "验证邀请码",
  "login.inviteValidated": "邀请码验证成功，完成注册后即可开始体验。",
  "login.inviteDismissed": "该手机号需要邀请码。",
  "login.inviteOpen": "填写邀请码",
  "login.changePhone": "更换手机号",
  "login.registrationCheckFailed": "暂时无法确认该手机号的注册要求，请检查网络后重新输入手机号。",
  "login.inviteSubmit": "提交邀请码并注册",
  "login.inviteSubmitting": "正在注册",

  "deviceLimit.label": "选择要下线的电脑",
  "deviceLimit.title": "这个账号最多同时登录 {max} 台电脑",
  "deviceLimit.desc":
    "请选择一台电脑下线，然后继续在本机登录。被下线的电脑会立即失效，需要重新获取验证码登录。",
  "deviceLimit.confirm": "下线选中的电脑并登录",
  "deviceLimit.confirming": "正在下线并登录",

  "logout.title": "退出登录",
  "logout.desc": "退出后会清除 Pelmora 的中转配置，当前工具将改用 OpenAI 登录方式。",
  "logout.sessionsNotice":
    "您通过 Pelmora 产生的历史会话不会被删除。退出后，这些会话在当前工具中将无法打开；重新登录并开启服务后即可恢复正常使用。",
  "logout.thirdPartyNotice":
    "检测到您安装了第三方配置切换工具（如 CC Switch）。退出后，请在该工具中重新切换一次，以恢复它的配置。",
  "logout.confirmQuestion": "确定退出吗？",
  "logout.confirm": "退出登录",
  "logout.clearing": "正在清理配置…",
});
