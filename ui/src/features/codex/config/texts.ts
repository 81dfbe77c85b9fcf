import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "settings.codexConfig.editor.action": "编辑 config.toml",
  "settings.codexConfig.editor.title": "编辑 config.toml",
  "settings.codexConfig.editor.path": "文件：{path}",
  "settings.codexConfig.editor.warningTitle": "高级操作：请确认您清楚自己正在修改什么",
  "settings.codexConfig.editor.warning":
    "这里会直接修改 Codex CLI 使用的本机配置。错误的字段、路径或权限设置可能导致 Codex 或 ChatGPT 无法启动；保存后通常需要重新启动 Codex。",
  "settings.codexConfig.editor.maskHint":
    "密钥与令牌会自动掩码，保存时会保留未改动的原值。请勿把配置内容发送给他人。",
  "settings.codexConfig.editor.textarea": "config.toml 原文编辑区",
  "settings.codexConfig.editor.ack": "我已确认自己了解本次修改的配置内容、影响和风险。",
  "settings.codexConfig.editor.save": "保存配置",
  "settings.codexConfig.editor.search": "搜索 config.toml",
  "settings.codexConfig.editor.searchPlaceholder": "输入要查找的文本",
  "settings.codexConfig.editor.searchClear": "清除搜索",
  "settings.codexConfig.editor.searchMatches": "{current} / {total}",
  "settings.codexConfig.editor.searchNoResults": "未找到",
  "settings.codexConfig.editor.searchHint": "Enter 查找下一个",
  "settings.codexConfig.editor.searchPrevious": "上一个匹配",
  "settings.codexConfig.editor.searchNext": "下一个匹配",
});
