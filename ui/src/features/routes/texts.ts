import { defineTexts } from "@/frame/texts";

export const { useI18n } = defineTexts({
  "conn.route.backToAuto": "恢复自动选择",
  "conn.route.switching": "正在切换…",
  "conn.route.autoSelection": "自动选择",
  "conn.route.autoFastest": "已自动为您选择延迟最低的线路",
  "conn.route.missing": "您指定的线路暂未出现在列表中，当前自动选择可用线路；原选择已保留。",
  "conn.route.inUse": "当前线路",
  "conn.route.pinned": "已指定",
  "conn.route.manualOverriddenInline": "此线路暂时无法访问，已临时使用其他线路；您的选择已保留。",
  "conn.route.remove": "删除{name}",
  "conn.route.add": "添加线路",
  "conn.route.refresh": "更新线路清单",

  "addRoute.title": "添加自定义线路",
  "addRoute.hintBefore": "所有线路均无法连接时，请先",
  "addRoute.hintSupport": "联系客服",
  "addRoute.hintAfter": "获取应急线路地址，再在此添加。",
  "addRoute.name": "线路名称",
  "addRoute.address": "线路地址",
  "addRoute.addressPlaceholder": "请粘贴客服提供的完整地址",
  "addRoute.addressNote": "请确认地址由客服提供并完整填写，请勿自行编写或使用其他来源的地址。",
  "addRoute.credentialsNote": "启用后，您的登录凭据、账户请求和模型请求将发送至 {origin}。",
  "addRoute.unknownOrigin": "所填写的地址",
  "addRoute.submit": "添加并切换",
});
