import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "dev.install.done": "安装完成",
  "dev.install.stepScript": "正在运行官方安装脚本…",
  "dev.install.installing": "正在安装…",
  "dev.install.logTitle": "安装日志",
  "dev.install.showTerminal": "查看终端",
  "dev.install.hideTerminal": "收起终端",
  "dev.install.waiting": "等待输出…",
});
