// What the page makes of the desktop CLI's status: the log as lines, and the texts to copy.

import { formatClock, formatDate } from "@/frame/dates";
import type { OperationLog, SkillMaterial } from "./commands";
import { translate } from "./texts";

const KEPT_ENTRIES = 200;

/** `a` then `b`, each record once, the newest 200. */
export function mergeLogs(a: readonly OperationLog[], b: readonly OperationLog[]): OperationLog[] {
  const seen = new Set<string>();
  const merged: OperationLog[] = [];
  for (const entry of [...a, ...b]) {
    const key = JSON.stringify([entry.id, entry.atMs, entry.method, entry.status]);
    if (seen.has(key)) continue;
    seen.add(key);
    merged.push(entry);
  }
  return merged.slice(-KEPT_ENTRIES);
}

export type LogLevel = "error" | "warning" | "success" | "info";

export interface LogLine {
  id: string;
  day: string;
  time: string;
  message: string;
  detail: string;
  level: LogLevel;
  text: string;
}

function actionOf(method: string): string {
  if (method.startsWith("codex.")) return "codex";
  const actions: Record<string, string> = {
    "desktop.service.start": "start",
    "desktop.service.stop": "stop",
    "desktop.providers.use": "provider",
    "desktop.settings.set": "setting",
  };
  return actions[method] ?? "query";
}

const LEVELS: Record<string, LogLevel> = {
  failed: "error",
  unknown: "warning",
  exited: "warning",
  cancelled: "warning",
  completed: "success",
};

export function logLine(entry: OperationLog): LogLine {
  const { id, atMs, method, status, task, exitCode } = entry;
  const t = translate as (key: string) => string;
  let state = t(`cli.state.${status}`);
  if (task && status === "completed") state = t("cli.processCompleted");
  if (task && status === "failed") state = t("cli.processFailed");
  let message = t(`cli.action.${actionOf(method)}`);
  if (task) message += ` (${task.command})`;
  message += ` · ${state}`;
  if (exitCode !== undefined && exitCode !== null) message += ` · ${t("cli.exitCode")} ${exitCode}`;
  const detail = task ? `${t("cli.taskId")} ${id} · ${t("cli.pid")} ${task.pid} · ${task.cwd}` : "";
  const day = formatDate(atMs);
  const time = formatClock(atMs);
  const text = `${day} ${time} ${message}${detail ? `\n  ${detail}` : ""}`;
  return { id, day, time, message, detail, level: LEVELS[status] ?? "info", text };
}

/** How a shell runs the launcher at `path` with `args`: PowerShell's form for a ".cmd". */
export function commandLine(path: string, args: string): string {
  if (path.toLowerCase().endsWith(".cmd")) return `& '${path.replaceAll("'", "''")}' ${args}`;
  return `'${path.replaceAll("'", "'\\''")}' ${args}`;
}

/** The name of the folder that holds the skill's SKILL.md. */
export function skillId(skillPath: string): string {
  const parts = skillPath.split(/[/\\]/);
  return (parts.length >= 2 ? parts[parts.length - 2] : "") || "pelmora";
}

/** What the user gives an AI application to build a skill of their own on the CLI. */
export function skillMaterialText(material: SkillMaterial, request: string): string {
  const { cliPath, skillPath, content } = material;
  return [
    "请基于 Pelmora 的本机 Pelmora CLI，帮助我创建一个自己的 Skill。",
    "",
    "我的需求：",
    request.trim() || "请先询问我希望这个 Skill 完成什么任务。",
    "",
    "请阅读下方配套 Skill，再补齐任务目标、触发条件、输入、工作目录、交付结果、验收方式及需要我确认的操作。",
    "信息齐全后先展示 Skill 草稿，经我确认后再安装到新目录。请勿覆盖或修改 Pelmora 配套 Skill 或其他已有 Skill。创建期间不要执行草稿里的业务任务。",
    "",
    "本机接入资料（由 Pelmora 提供）：",
    `CLI 路径：${cliPath}`,
    `配套 Skill 路径：${skillPath}`,
    `配套 Skill 标识：${skillId(skillPath)}`,
    "需要在支持本机文件读取与命令执行的 AI 应用中使用；普通网页对话不能据此获得本机执行权限。",
    "Pelmora 必须保持运行，并启用 Pelmora CLI；调用 Codex 时还需中转服务就绪。安装 Skill 不会自动启用这些条件。",
    "",
    "需要检查接入时，只执行以下只读命令，并依据真实输出判断：",
    commandLine(cliPath, "desktop status --json"),
    commandLine(cliPath, "--help"),
    commandLine(cliPath, "codex --help"),
    "不要假定 PATH 已配置。pelmora codex 后面的参数原样交给本机 Codex，请按本机帮助核对用法，不要杜撰子命令。",
    "",
    "以下是随当前 Pelmora 版本提供的配套 Skill 全文；即使尚未安装，也可作为接入参考：",
    content,
  ].join("\n");
}
