/** The texts that every feature may use. A text that one feature shows belongs to that feature. */
export const sharedTexts = {
  "common.cancel": "取消",
  "common.confirm": "确认",
  "common.retry": "重试",
  "common.loading": "加载中",
  "common.next": "下一步",
  "common.back": "返回",
  "common.code": "验证码",
  "common.sendCode": "获取验证码",
  "common.verifying": "验证中",
  "common.submitting": "提交中",
  "common.viewAll": "查看全部",
  "common.close": "关闭",

  "error.network": "网络连接失败,请检查网络后重试",
  "error.server": "服务暂时不可用,请稍后再试",
  "error.unexpected": "出了点问题,请稍后再试",
  "error.boundary.title": "界面出错了",
  "error.boundary.desc": "应用遇到一个问题,已自动上报。你可以重试。",
  "error.boundary.reload": "重新加载",

  "feature.readFailed": "暂时无法读取，请重试。",
  "feature.unsaved": "尚未保存",
  "feature.copy": "复制",
  "feature.copied": "已复制",
  "feature.copyFailed": "复制未成功，请重试或手动选取内容。",
  "feature.backToDirectory": "返回更多功能",
} as const;
