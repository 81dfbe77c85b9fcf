import { defineTexts } from "@/frame/texts";

export const { useI18n } = defineTexts({
  "networkProxy.system": "使用系统代理",
  "networkProxy.direct": "不使用系统代理",
  "networkProxy.desc":
    "开启后跟随系统固定代理、PAC 自动配置或代理环境设置，关闭后直接连接。修改对新请求生效，不会主动中断正在传输的请求。",
  "networkProxy.scope": "用于账户、模型转发、更新和下载；不修改系统设置，也不控制其他应用或 VPN。",
  "networkProxy.systemNote":
    "支持固定代理与 PAC 自动配置。仅当规则指定直连时直连；解析失败不会自动改为直连。",
  "networkProxy.label": "系统代理",
  "networkProxy.info":
    "保存后对新请求生效，无需重启。按系统固定代理或 PAC 自动配置规则连接，不会自动开启代理或 TUN 模式；自动配置解析失败时停止请求。",
  "networkProxy.reading": "读取中",
  "networkProxy.unread": "读取失败",
  "networkProxy.readFailed": "暂时无法读取网络连接设置。",
  "networkProxy.saveFailed": "未能保存网络连接设置，请重试。",
});
