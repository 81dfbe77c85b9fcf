import { defineTexts } from "@/frame/texts";

export const { useI18n } = defineTexts({
  "relay.pop.official": "ChatGPT 状态",
  "relay.pop.sourceHint": "来自 OpenAI 状态页，不代表本机连接或中转服务状态。",
  "relay.pop.viewInApp": "查看应用内 ChatGPT 状态详情",
  "relay.pop.loginToView": "登录后可查看应用内 ChatGPT 状态详情",

  "proxy.state.running": "运行中",
  "proxy.state.pending": "未就绪(等待登录会话)",
  "proxy.state.stopped": "未运行",
  "proxy.state.waitingService": "等待「服务连接」开启",
  "proxy.state.unreachable": "无法连接服务",
  "proxy.requests.active": "进行中",
  "proxy.tp.downlink": "{n} token/秒",
  "proxy.tp.idle": "空闲",
  "proxy.tp.tip":
    "本地高速通道实时状态:下行(服务器返回的输出)每秒 token 数,为所有在途请求合计的实时值。仅统计大小与耗时,不含请求内容。",
  "proxy.note.tray":
    "关闭窗口不影响高速模式运行;通过托盘退出应用将中断当前工具的连接,直至应用再次启动。",
  "proxyBadge.tip": "当前工具经由本机 Pelmora 高速通道连接",
  "proxyBadge.viewDetails": "点击查看运行详情",
  "proxyBadge.viewUsage": "点击查看用量",
});
