// The rows of the connection self-check and its text for support, from one run's results.

import type { RelayStatus } from "@/features/codex/commands";
import type { SystemProxyInfo } from "@/features/network/commands";
import { formatDateTime } from "@/frame/dates";
import type { RouteView } from "@/frame/routes";
import { classifyFailure } from "@/features/gateway/failure";
import { loopbackPort } from "@/features/gateway/serving";
import type { CheckState } from "./CheckRow";
import type { DoctorSummary } from "./commands";
import type { ProbeOutcome } from "./probe";

export interface SelfCheckResults {
  reachable: boolean | null;
  outcome: ProbeOutcome | null;
  relayStatus: RelayStatus | null;
  /** The gateway's port when it runs. */
  gatewayPort: number | null;
  systemProxy: SystemProxyInfo | null;
  /** How the application's own traffic leaves the machine; null when unknown. */
  appProxyMode: string | null;
  doctor: DoctorSummary | null;
  at: Date | null;
}

export interface Funds {
  subscriptionActive: boolean;
  /** Null while unknown. */
  balanceFen: number | null;
  failed: boolean;
}

export interface Row {
  label: string;
  state: CheckState;
  hint?: string;
  action?: "refreshKey" | "recharge" | "switchRoute";
}

interface Inputs {
  results: SelfCheckResults;
  running: boolean;
  hasApiKey: boolean;
  funds: Funds;
  /** Why the last key refresh or route switch failed. */
  keyError?: string | null;
}

/** What the configuration's address and the running gateway say about each other. */
export function linkFacts(results: SelfCheckResults) {
  const status = results.relayStatus;
  const configured = loopbackPort(status?.baseUrl);
  return {
    configured,
    gatewayGone: configured !== null && results.gatewayPort === null,
    portDrift:
      configured !== null && results.gatewayPort !== null && configured !== results.gatewayPort,
    drift: status?.linkDrift ?? [],
    foreignOwner: !!status?.configOwner && status.configOwner !== "desktop",
  };
}

function configRow({ results, hasApiKey }: Inputs): Row {
  const label = "配置已写入本机";
  const status = results.relayStatus;
  const facts = linkFacts(results);
  if (!hasApiKey)
    return { label, state: "fail", hint: "未检测到中转配置,请先在左侧启用 Pelmora 中转。" };
  if (!status)
    return { label, state: "warn", hint: "暂时无法读取本机配置,故未能确认。可稍后重新检测。" };
  if (!status.configReadable) {
    return {
      label,
      state: "fail",
      hint: "本机配置文件无法读取或解析。请确认该文件未被其他程序占用,然后重新开启服务。",
    };
  }
  if (!status.configOwner || !status.hasApiKey) {
    return {
      label,
      state: "fail",
      hint: "本机配置当前不由 Pelmora 管理,可能已被其他工具修改。请在左侧重新开启 Pelmora 服务。",
    };
  }
  if (facts.drift.length) {
    return {
      label,
      state: "fail",
      hint: "本机配置中的中转地址或接入密钥已被修改,当前工具的请求不会发往 Pelmora。请在左侧重新开启 Pelmora 服务以恢复(将覆盖手动修改的内容)。",
    };
  }
  if (facts.gatewayGone) {
    return {
      label,
      state: "fail",
      hint: "本机配置指向 Pelmora 的本地通道,但该通道当前未在运行,当前工具将无法连接。请在左侧开启 Pelmora 服务。",
    };
  }
  if (facts.portDrift) {
    return {
      label,
      state: "fail",
      hint: "本机配置中记录的本地端口与本窗口当前的端口不一致。若您同时打开了另一个 Pelmora 窗口,当前工具正由那一个提供服务;否则请完全退出并重新启动当前工具。",
    };
  }
  if (facts.foreignOwner) {
    return {
      label,
      state: "warn",
      hint: "本机配置当前由命令行工具管理,桌面端的高速通道未生效。可在左侧重新开启 Pelmora 服务以接管。",
    };
  }
  return { label, state: "ok" };
}

function reachRow({ results }: Inputs): Row {
  const label = "中转服务可达";
  if (results.reachable === null) return { label, state: "pending" };
  if (!results.reachable)
    return { label, state: "fail", hint: "连不上中转服务,请检查网络后重试。" };
  if (results.outcome?.kind === "proxy_link_down") {
    return {
      label,
      state: "ok",
      hint: "此项由 Pelmora 应用自身发起检测,与当前工具使用的本地通道并非同一条网络路径。两者结果不一致,说明问题出在本地通道连接中转站这一段。",
    };
  }
  return { label, state: "ok" };
}

function keyRow({ results, running, keyError }: Inputs): Row {
  const label = "账户密钥有效";
  const kind = results.outcome?.kind;
  if (running || !kind) return { label, state: "pending" };
  if (kind === "key_invalid") {
    return {
      label,
      state: "fail",
      hint: keyError || "密钥已失效,请点「刷新密钥」重新签发一把。",
      action: "refreshKey",
    };
  }
  if (kind === "unreachable" || kind === "proxy_link_down" || kind === "proxy_local_broken") {
    return { label, state: "warn", hint: "暂时无法校验密钥,可稍后重试。" };
  }
  return { label, state: "ok" };
}

function fundsRow({ results, funds }: Inputs): Row {
  const label = funds.subscriptionActive ? "套餐额度可用" : "账户余额充足";
  const kind = results.outcome?.kind;
  const exhausted = kind === "quota_exhausted" && funds.subscriptionActive;
  const fail = (): Row => ({
    label,
    state: "fail",
    hint:
      kind === "quota_exhausted"
        ? "本周期套餐额度已用完或请求过于密集。可等待额度重置,或在「账户」里开启「额度用完后按量计费」并保证钱包有余额。"
        : "余额不足,充值后当前工具才能继续使用。",
    action: "recharge",
  });
  if (kind === "insufficient_balance" || exhausted) return fail();
  if (funds.subscriptionActive) return { label, state: "ok" };
  if (funds.failed) return { label, state: "warn" };
  if (funds.balanceFen === null) return { label, state: "pending" };
  return funds.balanceFen > 0 ? { label, state: "ok" } : fail();
}

function linkFailureText(failure: string): string {
  const { reason, hint, code } = classifyFailure({ status: null, failure });
  return `${reason}·${hint}(${code})`;
}

function requestRow(inputs: Inputs, reach: Row): Row {
  const label = "真实请求可完成";
  const { results, running, funds } = inputs;
  const outcome = results.outcome;
  if (running || !outcome) return { label, state: "pending" };
  switch (outcome.kind) {
    case "ok":
      return { label, state: "ok" };
    case "proxy_link_down":
      return {
        label,
        state: "fail",
        hint: outcome.failure
          ? linkFailureText(outcome.failure)
          : "中转暂时无法完成请求(上游繁忙或不可用),请稍后重试;若持续如此请联系我们。",
        action: "switchRoute",
      };
    case "proxy_local_broken":
      return {
        label,
        state: "fail",
        hint: "本地高速通道自身异常(端口被占用或进程未正常响应)。请在左侧关闭再重新开启 Pelmora 服务;若仍不可用,请重启应用。",
      };
    case "pool_exhausted":
      return {
        label,
        state: "fail",
        hint: "上游服务当前整体不可用。您可使用免费应急通道继续对话(能力略有差异,不计费);该通道在服务恢复后会自动停用。",
      };
    case "upstream_unavailable":
      return {
        label,
        state: "fail",
        hint: "中转暂时无法完成请求(上游繁忙或不可用),请稍后重试;若持续如此请联系我们。",
      };
    case "quota_exhausted":
      if (!funds.subscriptionActive) {
        return {
          label,
          state: "warn",
          hint: "请求过于密集(并发达到上限),稍后会自动恢复;当前工具正在使用中出现属正常现象,可稍后重新自检。",
        };
      }
      break;
    case "unreachable":
      if (reach.state === "ok") {
        return {
          label,
          state: "warn",
          hint: "请求未能送达中转站,而线路本身探测正常。可能是本机网络对该类请求的拦截,请检查网络代理或安全软件后重试。",
        };
      }
      break;
  }
  return { label, state: "warn", hint: "请先解决上面标出的问题,再重新自检。" };
}

/** The five rows, in their order. */
export function selfCheckRows(inputs: Inputs): Row[] {
  const reach = reachRow(inputs);
  return [configRow(inputs), reach, keyRow(inputs), fundsRow(inputs), requestRow(inputs, reach)];
}

const RESULT_WORDS: Record<CheckState, string> = {
  ok: "通过",
  fail: "失败",
  warn: "未确认",
  pending: "未完成",
};

/** How the card names the system's proxy setting. */
export function systemProxyText(info: SystemProxyInfo | null): string {
  if (!info?.probed) return "未知";
  if (info.ours) return "由本应用设置(ChatGPT 连接加速)";
  if (info.pac) return "已启用自动配置脚本(PAC)";
  return info.fixed ? "已启用固定代理" : "未检测到";
}

export function appProxyText(mode: string | null): string {
  return mode === "direct" ? "直接连接" : mode === "system" ? "跟随系统代理" : "未知";
}

function systemProxyDiagnostics(info: SystemProxyInfo | null): string {
  if (!info) return "未知";
  if (!info.probed) return "未知(探测失败)";
  if (info.ours) return "由本应用设置";
  if (info.pac) return `PAC 自动配置${info.pacUrl ? ` (${info.pacUrl})` : ""}`;
  return info.fixed ? "已启用固定代理" : "未检测到";
}

const routeName = (route: { name: string; primary: boolean }) =>
  route.primary ? "默认线路" : route.name;

/** The first other route that answered its last measurement, which the user may switch to. */
export function switchTarget(view: RouteView): { id: string; name: string } | null {
  const route = view.routes.find(
    (route) =>
      route.id !== view.chosenId && typeof view.measurements[route.id]?.latencyMs === "number",
  );
  return route ? { id: route.id, name: routeName(route) } : null;
}

function routeLines(view: RouteView): string[] {
  const lines = view.routes.map((route) => {
    const measurement = view.measurements[route.id];
    const latency = !measurement
      ? "未测"
      : measurement.latencyMs === null
        ? "不可用"
        : `${measurement.latencyMs}ms`;
    const tags = [
      ...(route.id === view.chosenId ? ["使用中"] : []),
      ...(route.id === view.manualId ? ["已指定"] : []),
    ];
    return `  - ${routeName(route)} ${latency}${tags.length ? ` [${tags.join(" ")}]` : ""}`;
  });
  return ["线路:", ...lines, `选路方式: ${view.manualId !== null ? "手动指定" : "自动选优"}`];
}

const DOCTOR_SOURCES: Record<string, string> = { app: "官方端内嵌", cli: "终端 CLI" };

function doctorLines(doctor: DoctorSummary | null): string[] {
  if (!doctor?.available || !doctor.details.length) return [];
  const source = DOCTOR_SOURCES[doctor.source ?? ""] ?? "未知来源";
  return [
    "",
    `codex doctor(${source} ${doctor.codexVersion ?? "版本未知"} · report v${doctor.schemaVersion ?? "?"}):`,
    ...doctor.details.map(([name, value]) => `  ${name}: ${value}`),
    "  ⚠️ 以上环境变量为本次诊断进程观察到的，非 ChatGPT 应用自身的运行环境。",
  ];
}

/** The text that support gets. */
export function selfCheckDiagnostics(
  version: string,
  rows: Row[],
  results: SelfCheckResults,
  routes: RouteView,
): string {
  const { outcome, relayStatus: status } = results;
  const facts = linkFacts(results);
  const lines = [
    "Pelmora 连接自检",
    `版本: ${version}`,
    `时间: ${formatDateTime(results.at ?? new Date())}`,
    "",
    ...rows.map((row) => `${row.label}: ${RESULT_WORDS[row.state]}`),
    `结论: ${outcome ? outcome.kind + (outcome.failure ? `/${outcome.failure}` : "") : "未运行"}`,
    `覆盖本地高速通道: ${outcome ? (outcome.viaProxy ? "是" : "否") : "未运行"}`,
    `网关 requestId: ${outcome?.requestId ?? "无(请求未到达网关)"}`,
    `系统代理: ${systemProxyDiagnostics(results.systemProxy)}`,
    `本应用连接: ${appProxyText(results.appProxyMode)}`,
    `本机配置: ${
      !status
        ? "未读到"
        : !status.configReadable
          ? "读取失败"
          : `provider=${status.activeProvider ?? "无"} owner=${status.configOwner ?? "无"} key=${status.hasApiKey ? "有" : "无"}` +
            (facts.drift.length ? ` ⚠️链路被改(${facts.drift.join(",")})` : "")
    }`,
    `端口: ${
      !status
        ? "未读到"
        : `配置=${facts.configured ?? "非本机"} 实际=${results.gatewayPort ?? "未运行"}` +
          (facts.portDrift ? " ⚠️不一致" : facts.gatewayGone ? " ⚠️通道未运行" : "")
    }`,
    "",
    ...routeLines(routes),
  ];
  if (outcome?.rawError) lines.push("", "技术细节:", `  ${outcome.rawError}`);
  lines.push(...doctorLines(results.doctor));
  return lines.join("\n");
}
