// The words of ChatGPT's status page, as the user reads them.

const INDICATORS = new Map([
  ["operational", "运行正常"],
  ["minor", "轻微异常"],
  ["major", "存在故障"],
  ["critical", "严重故障"],
  ["maintenance", "维护中"],
]);

const COMPONENT_STATES = new Map([
  ["operational", "正常"],
  ["degraded_performance", "性能下降"],
  ["partial_outage", "部分中断"],
  ["major_outage", "严重中断"],
  ["under_maintenance", "维护中"],
]);

const INCIDENT_STATES = new Map([
  ["investigating", "调查中"],
  ["identified", "修复中"],
  ["monitoring", "观察恢复中"],
  ["resolved", "已恢复"],
]);

export const indicatorText = (indicator: string) => INDICATORS.get(indicator) ?? "状态未知";
export const componentStateText = (state: string) => COMPONENT_STATES.get(state) ?? "未知";
export const incidentStateText = (state: string) => INCIDENT_STATES.get(state) ?? "处理中";
