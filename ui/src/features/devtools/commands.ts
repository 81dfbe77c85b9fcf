import { invoke, listen } from "@/frame/bridge";

/** A tool that the back end installs, such as "codexCli". */
export type DevTool = string;

export interface DevToolsStatus {
  /** `applied`: the relay is written into Codex's configuration. */
  codex: { installed: boolean; applied: boolean; path?: string | null };
}

export interface InstallProgress {
  tool: DevTool;
  stage: string;
  percent: number;
  step: string;
}

export interface InstallLogLine {
  tool: DevTool;
  line: string;
  /** A line that the next one replaces, such as a progress bar. */
  progress: boolean;
}

export const devToolsApi = {
  status: () => invoke<DevToolsStatus>("dev_tools_status"),
  install: (tool: DevTool) => invoke("install_dev_tool", { tool }),
  onProgress: (handler: (progress: InstallProgress) => void) => listen("dev-tool-install", handler),
  onLog: (handler: (line: InstallLogLine) => void) => listen("dev-tool-install-log", handler),
};

export const DEV_TOOLS_STATUS_KEY = ["dev-tools-status"] as const;

/** Read when asked, and again whenever the window gains the focus or an installation ends. */
export const devToolsStatusQuery = {
  queryKey: DEV_TOOLS_STATUS_KEY,
  queryFn: devToolsApi.status,
  refetchOnWindowFocus: "always",
} as const;
