// One installation at a time for the whole window, and what a screen shows of it.

import { create } from "zustand";
import { type DevTool, devToolsApi, type InstallLogLine, type InstallProgress } from "./commands";
import type { translate } from "./texts";

export const BUSY_TEXT = "已有安装任务进行中,请等它完成后再试";
export const LOG_LIMIT = 400;

/** The tool whose installation runs; subscribers hear of every change. */
export const useInstallingTool = create<DevTool | null>(() => null);

/** Installs `tool`, unless another installation runs. */
export async function install(tool: DevTool): Promise<void> {
  if (useInstallingTool.getState() !== null) throw new Error(BUSY_TEXT);
  useInstallingTool.setState(tool, true);
  try {
    await devToolsApi.install(tool);
  } finally {
    useInstallingTool.setState(null, true);
  }
}

/**
 * A progress line gives way to the next progress line, so that a bar stays one line; any other line
 * is appended after it. Beyond the limit the oldest lines go.
 */
export function mergeLogLine(
  lines: readonly InstallLogLine[],
  line: InstallLogLine,
): InstallLogLine[] {
  const kept = line.progress && lines.at(-1)?.progress ? lines.slice(0, -1) : [...lines];
  kept.push(line);
  return kept.length > LOG_LIMIT ? kept.slice(kept.length - LOG_LIMIT) : kept;
}

/** The download's percentage, while `tool` installs and downloads. */
export function percentFor(
  tool: DevTool,
  installing: DevTool | null,
  progress: InstallProgress | null,
): number | null {
  return installing === tool && progress?.tool === tool && progress.stage === "download"
    ? progress.percent
    : null;
}

type StageKey = Extract<Parameters<typeof translate>[0], `dev.install.${string}`>;

export function stageLabel(tool: DevTool, progress: InstallProgress | null): StageKey {
  const own = progress?.tool === tool ? progress : null;
  if (own?.stage === "done") return "dev.install.done";
  if (tool === "codexCli" || own?.step === "script") return "dev.install.stepScript";
  return "dev.install.installing";
}
