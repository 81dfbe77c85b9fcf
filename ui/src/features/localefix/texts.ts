import { defineTexts } from "@/frame/texts";

const zh = {
  "localefix.title": "修复 ChatGPT 界面语言",
  "localefix.desc": "解决 ChatGPT 一直显示英文、无法切换为中文的问题。修复一次即可。",
  "localefix.start": "开始修复",
  "localefix.running": "修复中…",
  "localefix.cause.title": "问题原因",
  "localefix.cause.body":
    "ChatGPT 需要连上自己的网站，才能取得中文界面所需的设置；连不上时，即使已选择中文，也会一直显示英文。",
  "localefix.how.title": "如何修复",
  "localefix.how.body":
    "Pelmora 会临时帮助 ChatGPT 连上这个网站，并重新启动 ChatGPT，让它重新获取中文界面所需的设置。结束后会恢复原有网络设置；如果未能恢复，会在结果中明确提示。",
  "localefix.once": "修复成功后，无需每次启动 ChatGPT 都重复操作，也无需一直开启修复功能。",
  "localefix.confirm.lead": "执行前请确认:",
  "localefix.confirm.time":
    "整个过程约一分钟。先检查网络；如果您的电脑已使用代理或 VPN 等联网工具，或网络情况无法确认，会先说明情况，由您决定是否继续。",
  "localefix.confirm.change":
    "修复会临时更改电脑的网络连接设置（系统代理），并重新启动 ChatGPT，正在进行的对话会中断，请先等待当前回复完成。结束后会恢复原设置；如果未能恢复，会明确提示。",
  "localefix.cancel": "取消",
  "localefix.begin": "确认并开始",
  "localefix.signIn": "请先登录再执行修复。",
  "localefix.stage.checking": "正在检查当前网络环境…",
  "localefix.stage.proxy": "正在准备网络通道…",
  "localefix.stage.restart": "正在重新启动 ChatGPT…",
  "localefix.stage.waiting": "正在等待 ChatGPT 取得界面配置…",
  "localefix.stage.settling": "已取得配置,正在收尾…",
  "localefix.stage.restoring": "正在恢复原有网络设置…",
  "localefix.outcome.ok": "修复完成,ChatGPT 现已可显示中文界面。",
  "localefix.outcome.okNote": "无需每次启动 ChatGPT 都重复修复。",
  "localefix.outcome.notInstalled": "未检测到 ChatGPT 客户端，请先完成安装。",
  "localefix.outcome.noTraffic":
    "未能确认修复结果。ChatGPT 未在预期时间内取得界面配置,可能是其尚未完成启动,或网络暂时不可用,请稍后重试。",
  "localefix.outcome.other": "修复未能完成,请稍后重试。",
  "localefix.reason.foreign_proxy":
    "检测到现有代理设置。继续执行会暂时替换系统自动代理配置，因此本应用未擅自执行，也未重启 ChatGPT。",
  "localefix.reason.network_reachable":
    "检测到 ChatGPT 相关站点已能响应。为避免不必要地调整系统代理和重启 ChatGPT，本应用未擅自执行。",
  "localefix.reason.proxy_software":
    "检测到本机存在代理或 VPN 类软件。继续执行可能暂时改变现有网络路径，因此本应用未擅自执行，也未重启 ChatGPT。",
  "localefix.reason.virtual_network":
    "检测到活动的 VPN 或虚拟网络。继续执行可能暂时改变现有网络路径，因此本应用未擅自执行，也未重启 ChatGPT。",
  "localefix.reason.preflight_unknown":
    "有一项必要检查未能得出确定结果。为避免在情况不明时调整系统代理和重启 ChatGPT，本应用未擅自执行。",
  "localefix.reason.no_permission":
    "无法修改系统代理设置,故本次修复未能进行。macOS 请确认当前账户具有管理员权限;若此电脑由单位统一管理,请联系您的管理员。",
  "localefix.reason.probe_failed":
    "无法读取当前网络配置。为避免影响您的网络设置,本次未做任何改动。",
  "localefix.reason.not_configured": "登录状态尚未就绪,请重新登录后再试。",
  "localefix.reason.busy": "已有修复或网络设置恢复正在进行，请稍后重试。",
  "localefix.reason.record_failed":
    "未能保存或读取系统代理恢复记录，本次修复已停止。请检查本机存储与访问权限后重试。",
  "localefix.reason.restore_failed":
    "系统代理尚未完全恢复。恢复记录已保留，重新打开 Pelmora 时将再次尝试恢复。请在系统网络设置中核对自动代理设置。",
  "localefix.reason.unsupported": "当前系统暂不支持 ChatGPT 客户端。",
  "localefix.reason.other": "未能调整系统代理设置,故本次修复未能进行。",
  "localefix.detected": "检测依据",
  "localefix.kind.system_pac": "已启用系统自动代理（PAC）",
  "localefix.kind.system_fixed_proxy": "已启用系统固定代理或自动检测",
  "localefix.kind.existing_pelmora_proxy": "检测到 Pelmora 的临时系统代理仍处于启用状态",
  "localefix.kind.proxy_environment": "代理环境设置：{name}",
  "localefix.kind.proxy_software": "代理或 VPN 软件：{name}",
  "localefix.kind.virtual_network": "活动 VPN 或虚拟网络：{name}",
  "localefix.kind.network_response": "已收到 {name} 的 HTTPS 响应",
  "localefix.kind.system_proxy_unknown": "无法确认当前系统代理设置",
  "localefix.kind.software_inventory_unknown": "无法完整读取代理软件清单",
  "localefix.kind.network_interface_unknown": "无法读取活动网络接口",
  "localefix.kind.active_network_unknown": "未检测到可确认的活动网络接口",
  "localefix.kind.target_network_unknown":
    "无法确认 ChatGPT 相关站点的网络状态（可能涉及 DNS 或证书检查）",
  "localefix.awaiting.limit": "临时网络通道会在安全时限到达后自动结束。",
  "localefix.awaiting.confirm":
    "请保持 Pelmora 运行，确认 ChatGPT 已显示中文界面后选择“关闭”，或选择“重试”。",
  "localefix.retry": "重试",
  "localefix.close": "关闭",
  "localefix.override": "仍要执行",
} as const;

export const { useI18n, translate } = defineTexts(zh);

export type LocaleFixTextKey = keyof typeof zh;

/** A text without placeholders. */
export type PlainTextKey = {
  [Key in keyof typeof zh]: (typeof zh)[Key] extends `${string}{${string}` ? never : Key;
}[keyof typeof zh];
