import { defineTexts } from "@/frame/texts";

export const { translate } = defineTexts({
  "proxy.startFailed": "本地高速通道启动失败,请重试",

  "failure.action.openConnection": "检查连接与线路",
  "failure.action.openBilling": "去充值",
  "failure.tip": "故障代码 {code}(HTTP {status})。联系客服时提供此代码可加快定位。",

  "failure.net_dns.reason": "无法解析服务器地址",
  "failure.net_dns.hint":
    "本机网络未能解析中转站域名,请求尚未送出您的电脑。请检查网络连接;若使用了网络代理工具,请确认其运行正常。也可切换到备用线路。",
  "failure.net_tls.reason": "安全连接被中断",
  "failure.net_tls.hint":
    "与中转站建立加密连接的过程被中断,请求尚未送出您的电脑。常见原因为本机网络对该域名的拦截、网络代理工具,或安全软件对加密流量的检查。请尝试关闭上述软件后重试,或切换到备用线路。",
  "failure.net_refused.reason": "连接被拒绝",
  "failure.net_refused.hint":
    "本机网络拒绝了到中转站的连接,请求尚未送出您的电脑。请检查网络连接;若使用了网络代理工具,请确认其运行正常。也可切换到备用线路。",
  "failure.net_timeout.reason": "连接服务器超时",
  "failure.net_timeout.hint":
    "在等待中转站响应期间超时,通常由网络较慢或不稳定引起。请稍后重试,也可切换到备用线路。",
  "failure.net_unreachable.reason": "无法连接服务器",
  "failure.net_unreachable.hint":
    "请求未能送达中转站,尚未送出您的电脑。请检查网络连接;若使用了网络代理工具,请确认其运行正常。也可切换到备用线路。",
  "failure.stream_interrupted.reason": "响应传输中断",
  "failure.stream_interrupted.hint":
    "响应已开始返回,但在传输过程中断开,通常由网络波动引起。当前工具会自动重试,一般无需处理。",
  "failure.too_large.reason": "请求内容过大",
  "failure.too_large.hint":
    "当前会话累积的内容已超出单次请求上限。该情况不会随重试好转,建议新建会话,或减少本轮附件数量。",
  "failure.read_limit.reason": "请求内容超出读取上限",
  "failure.read_limit.hint":
    "本次请求体积过大,已在本机拦下以保护内存。建议新建会话,或减少本轮附件数量。",
  "failure.client_aborted.reason": "请求被中断",
  "failure.client_aborted.hint":
    "请求在发送过程中被中断,通常是您在当前工具中取消了本轮对话,无需处理。",
  "failure.compaction_failed.reason": "会话压缩未完成",
  "failure.compaction_failed.hint":
    "原有会话记录已保留。请查看 Codex 中的提示，使用兼容的 DeepSeek 模型重试，或开始新会话。",
  "failure.bad_method.reason": "不支持的请求方式",
  "failure.bad_method.hint": "该请求方式不受支持。若您手动改过接入配置,请确认其是否正确。",
  "failure.auth.reason": "登录状态已失效",
  "failure.auth.hint": "本机的登录凭据已失效或被吊销,请重新登录后重试。",
  "failure.balance.reason": "算力不足",
  "failure.balance.hint": "账户算力已用尽,请充值后继续使用。",
  "failure.rate_limited.reason": "请求过于频繁",
  "failure.rate_limited.hint": "同时进行的请求过多,或已触及用量上限。请稍候片刻再重试。",
  "failure.server.reason": "服务暂时不可用",
  "failure.server.hint":
    "服务器未能完成本次请求。请稍后重试;若持续出现,请联系客服并提供上方时间与故障代码。",
  "failure.rejected.reason": "请求被拒绝",
  "failure.rejected.hint":
    "服务器拒绝了本次请求。请稍后重试;若持续出现,请联系客服并提供上方时间与故障代码。",
  "failure.unknown.reason": "未知错误",
  "failure.unknown.hint":
    "本次请求未能完成。请稍后重试;若持续出现,请联系客服并提供上方时间与故障代码。",
});
