// The notifications that tell of the paired phone, while the user looks elsewhere.

import type { NotifyInput } from "./commands";

const FIRST_LINE_LIMIT = 48;

export const phoneConnected = (peerId: string): NotifyInput => ({
  kind: "phone_connected",
  title: "手机已连接",
  body: "已有手机连上这台电脑，现在可以从手机派任务。",
  dedupeKey: peerId,
});

/** The project's name, and the prompt's first line cut to 48 characters. */
export function phoneTurn(operationId: string, projectName: string, prompt: string): NotifyInput {
  const label = projectName.trim() || "未命名项目";
  const line = prompt
    .split("\n")
    .map((part) => part.trim())
    .find(Boolean);
  const points = line ? [...line] : [];
  const shown =
    points.length > FIRST_LINE_LIMIT ? points.slice(0, FIRST_LINE_LIMIT).join("") + "…" : line;
  return {
    kind: "phone_turn",
    title: "手机派来一条任务",
    body: shown ? `${label}：${shown}` : label,
    dedupeKey: operationId,
  };
}

export const codexRestarted = (cameBack: boolean): NotifyInput => ({
  kind: "codex_restarted",
  title: "ChatGPT 已被远程重启",
  body: cameBack
    ? "手机端重启了这台电脑上的 ChatGPT，电脑上正在执行的任务已中断。"
    : "手机端重启了这台电脑上的 ChatGPT，电脑上正在执行的任务已中断；ChatGPT 尚未自动恢复，可能需要手动打开。",
  dedupeKey: null,
});
