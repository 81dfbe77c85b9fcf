import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "usage.scope.label": "切换供应商",
  "usage.scope.builtIn": "内置供应商",
  "usage.scope.custom": "自定义供应商",
  "usage.scope.unnamed": "自定义",
  "usage.scope.noteRelay":
    "数据取自本机代理的请求统计,并非计费账单;代理未运行期间的请求不计入,仅供参考。",

  "today.title": "今日用量",
  "today.offline": "未连接中转站,暂无今日用量",
  "today.loadFailed": "今日用量加载失败",
  "today.tokens": "今日 Token",
  "today.requests": "今日请求",
  "today.cost": "今日消耗",
  "today.hourly": "按小时分布",

  "usage.totalTokens": "总 Token",
  "usage.totalRequests": "请求总数",
  "usage.model": "模型",
  "usage.requests": "请求数",
  "usage.tokenInput": "输入",
  "usage.tokenOutput": "输出",
  "usage.cacheWrite": "缓存写入",
  "usage.cacheRead": "缓存命中",
  "usage.total": "合计",
  "usage.cost": "花费",

  "usage.local.unknownModel": "未知模型",
  "usage.local.allUnknown":
    "这些记录由尚未记录模型名的版本写入,故无法区分模型;此后新产生的请求会显示具体模型名称。",
  "usage.local.costElsewhere": "费用请在该服务商处查询",
  "usage.local.empty": "该区间暂无用量数据",
  "usage.local.note":
    "表中缓存命中已包含在输入 tokens 之内,不另行计算;该线路的费用请在对应服务商处查询。",
});
