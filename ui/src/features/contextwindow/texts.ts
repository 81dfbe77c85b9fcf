import { defineTexts } from "@/frame/texts";

export const { translate, useI18n } = defineTexts({
  "ctxwin.title": "上下文上限",
  "ctxwin.intro": "调整当前工具单次请求可携带的最大上下文。留空则使用当前工具自带的默认值。",
  "ctxwin.label": "上限（tokens）",
  "ctxwin.slider": "滑动调整",
  "ctxwin.placeholder": "默认",
  "ctxwin.mode.global": "统一设置",
  "ctxwin.mode.perModel": "按模型分别设置",
  "ctxwin.mode.globalDesc":
    "一个值对所有模型生效。超出某个模型支持范围的部分会被当前工具自动截断。",
  "ctxwin.mode.perModelDesc":
    "为每个模型分别设定。仅列出模型菜单中可选、且支持调整的模型；该方式会改写当前工具的模型目录文件。",
  "ctxwin.loadingModels": "正在读取当前工具的模型信息…",
  "ctxwin.noAdjustable": "当前工具的模型均不支持调整上下文上限。",
  "ctxwin.belowFloor":
    "不能低于默认值 {n} tokens。本设置用于提高上限；调低不会带来任何收益，只会让当前工具更频繁地压缩上下文。",
  "feature.windowInvalid": "请输入支持范围内的整数，或留空使用默认值。",
  "ctxwin.thresholdMark": "{n}（OpenAI 计价分界）",
  "ctxwin.save": "保存",
  "ctxwin.reset": "全部恢复默认并保存",
  "feature.unsaved": "尚未保存",
  "ctxwin.savedApplied": "已保存并写入当前工具。完全退出当前工具后重新打开即可生效。",
  "ctxwin.savedWhileStopped": "已保存。下次开启 Pelmora 服务时将自动写入当前工具。",
  "ctxwin.savedNotApplied":
    "已保存，但写入当前工具未成功，当前设置尚未生效。请在侧栏重新开启一次 Pelmora 服务。",
  "ctxwin.saveFailed": "保存失败，请稍后重试。",
  "ctxwin.overThreshold":
    "已有模型的上限超过 {n} tokens。按 OpenAI 的计价规则，超过该长度的请求，输入与缓存单价为 2 倍、输出单价为 1.5 倍；上下文越大，每次请求的费用越高。",
  "ctxwin.pricingSource":
    "{n} tokens 是 OpenAI 对超长上下文的计价分界，并非 Pelmora 设置的收费门槛；超过该长度的部分由 OpenAI 按更高单价计价，Pelmora 按同一规则如实结算，不额外加价。",
  "ctxwin.costNote": "费用按实际消耗的 tokens 计算，调高上限本身不产生费用。",
  "ctxwin.applyNote": "保存后将自动写入本机配置；需完全退出当前工具后重新打开才会生效。",
  "ctxwin.loadFailed": "未能读取本机模型信息。请确认已安装 ChatGPT 或 Codex CLI 后重试。",
  "feature.modelsFailed": "暂时无法读取模型信息，当前无法调整上限。",
  "ctxwin.perModel.title": "各模型的上限",
  "ctxwin.perModel.desc":
    "仅列出模型菜单中可选的模型。「预计上限」根据当前填写的设置与模型支持范围计算；保存并应用后，需重启 Codex 才能使用新设置。",
  "ctxwin.perModel.model": "模型",
  "ctxwin.perModel.default": "默认",
  "ctxwin.perModel.max": "最高支持",
  "ctxwin.perModel.effective": "预计上限",
  "ctxwin.perModel.doubled": "（超 OpenAI 计价分界）",
});
