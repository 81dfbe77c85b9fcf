import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useState } from "react";
import { reportFailure } from "@/frame/service";
import {
  DEV_TOOLS_STATUS_KEY,
  type DevTool,
  devToolsApi,
  type InstallLogLine,
  type InstallProgress,
} from "./commands";
import {
  BUSY_TEXT,
  install,
  mergeLogLine,
  percentFor,
  stageLabel,
  useInstallingTool,
} from "./installer";
import { useI18n } from "./texts";

/** What a screen needs to install a tool and to show how it goes. */
export function useDevToolInstaller() {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const installing = useInstallingTool();
  const [error, setError] = useState<string | null>(null);
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const [logTool, setLogTool] = useState<DevTool | null>(null);
  const [lines, setLines] = useState<InstallLogLine[]>([]);
  const [logOpen, setLogOpen] = useState(true);

  /**
   * Installs `tool` and answers whether that worked. A screen that tells of a failure in its own
   * words passes `onFailure`, which then gets the failure in place of the error shown here.
   */
  const installTool = useCallback(
    async (tool: DevTool, onFailure?: (failure: unknown) => void): Promise<boolean> => {
      // A second installation leaves the running one and what it shows alone.
      if (useInstallingTool.getState() !== null) {
        if (onFailure) onFailure(new Error(BUSY_TEXT));
        else setError(BUSY_TEXT);
        return false;
      }
      setError(null);
      setProgress(null);
      setLogTool(tool);
      setLines([]);
      setLogOpen(true);
      const stopProgress = devToolsApi.onProgress(
        (next) => next.tool === tool && setProgress(next),
      );
      const stopLog = devToolsApi.onLog(
        (line) => line.tool === tool && setLines((before) => mergeLogLine(before, line)),
      );
      try {
        await install(tool);
        setLogTool(null);
        return true;
      } catch (failure) {
        if (onFailure) {
          onFailure(failure);
          return false;
        }
        const text =
          failure instanceof Error && failure.message === BUSY_TEXT ? BUSY_TEXT : failure;
        setError(reportFailure(text, { path: `devTools.install.${tool}` }));
        return false;
      } finally {
        void queryClient.invalidateQueries({ queryKey: DEV_TOOLS_STATUS_KEY });
        stopProgress();
        stopLog();
        setProgress(null);
      }
    },
    [queryClient],
  );

  return {
    installing,
    installTool,
    error,
    progress,
    logTool,
    lines,
    logOpen,
    setLogOpen,
    percentFor: (tool: DevTool) => percentFor(tool, installing, progress),
    stageLabel: (tool: DevTool) => t(stageLabel(tool, progress)),
  };
}
