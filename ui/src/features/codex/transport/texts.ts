import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "transport.repairTitle": "连接方式需要调整",
  "transport.restartTitle": "请重新打开 {app}",
  "transport.repairText":
    "当前供应商配置启用了 WebSocket，与 Pelmora 的当前连接方式不兼容。是否为您调整为 HTTP 流式连接？保存后需重新打开 Codex 才能生效。",
  "transport.restartCli":
    "配置已使用 HTTP 流式连接。请结束当前 Codex CLI 进程后重新启动，以读取已保存的配置。",
  "transport.restartApp": "配置已使用 HTTP 流式连接。请重新打开 {app}，以采用已保存的连接配置。",
  "transport.provider": "供应商：{name}",
  "transport.repairWay": "连接方式：WebSocket → HTTP 流式连接",
  "transport.restartWay": "连接方式：HTTP 流式连接",
  "transport.later": "稍后处理",
  "transport.repair": "调整连接方式",
  "transport.saving": "正在保存",
  "transport.restart": "重启 {app}",
  "transport.saveFailed": "暂时无法保存，请核对最新配置后重试。",
});
