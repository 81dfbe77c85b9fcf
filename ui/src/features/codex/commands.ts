import { invoke, listen } from "@/frame/bridge";
import type { RelayConfig } from "@/frame/service";

/** Something of the user's that applying our configuration had to alter. */
export interface ConfigChange {
  code: string;
  detail: string;
  reason: string;
}

/** Where Codex's files point, and whether that is still what was applied. */
export interface RelayStatus {
  activeProvider: string | null;
  baseUrl: string | null;
  hasApiKey: boolean;
  configPath: string;
  authPath: string;
  appliedVia: string | null;
  /** Only an apply fills this. */
  configChanges: ConfigChange[];
  /** "desktop" for this application; null when nobody has pointed Codex at the service. */
  configOwner: string | null;
  thirdPartySwitcher: boolean;
  configReadable: boolean;
  linkDrift: string[];
}

/** A masked copy of one of Codex's files. */
export interface ConfigFileView {
  path: string;
  exists: boolean;
  readable: boolean;
  content: string;
  error: string | null;
  truncated: boolean;
  lineMarks: { line: number; level: "expected" | "mismatch" }[];
}

export interface ConfigToggle {
  name: string;
  enabled: boolean;
  managed?: boolean;
}

/** What the configuration means: where requests go, which model, what the user allowed. */
export interface CodexConfigDigest {
  parsed: boolean;
  route: {
    owner: string;
    providerId: string | null;
    target: string;
    localPort: number | null;
    baseUrl: string | null;
    linkDrift: string[];
    hasBearerToken: boolean;
    wireApi: string | null;
    authMode: string | null;
  };
  model: {
    model: string | null;
    reasoningEffort: string | null;
    contextWindow: number | null;
    billingThreshold: number;
    autoCompactLimit: number | null;
    catalog: {
      ours: boolean;
      readable: boolean;
      injected: number;
      relayLabels: string[];
      total: number;
    } | null;
    approvalPolicy: string | null;
    sandboxMode: string | null;
    serviceTier: string | null;
    serviceTierIsFaster: boolean;
    disableResponseStorage: boolean | null;
  };
  scope: {
    trustedProjects: { path: string }[];
    mcpServers: { name: string; command: string | null; enabled: boolean; managed: boolean }[];
    plugins: ConfigToggle[];
    skills: ConfigToggle[];
    features: ConfigToggle[];
    notify: string | null;
    otherSections: string[];
    otherTopKeys: string[];
  };
  /** What restoring the sign-in configuration would remove, and what it leaves. */
  reset: { available: boolean; removes: ConfigResetItem[]; keeps: ConfigResetItem[] };
}

export interface ConfigResetItem {
  code: string;
  count?: number | null;
  detail?: string | null;
}

export interface CodexConfigSnapshot {
  codexHome: string;
  activeProvider: string | null;
  baseUrl: string | null;
  hasApiKey: boolean;
  config: ConfigFileView;
  auth: ConfigFileView;
  env: { key: string; value: string | null; set: boolean; level: string }[];
  managedStatus: { level: string; source: string; issues: { code: string }[] };
  digest: CodexConfigDigest;
}

export interface ConfigEditorFile {
  path: string;
  exists: boolean;
  content: string;
  expectedHash: string;
}

/** A default model and reasoning effort, as `set_codex_model_defaults` names them. */
export interface ModelDefaults {
  model: string | null;
  effort: string | null;
}

export interface ModelDefaultsChange {
  selection: ModelDefaults;
  /** The change is refused when the file no longer holds these. */
  expected: ModelDefaults;
  expectedProvider: string | null;
}

export interface ModelOptions {
  models: { id: string; name: string; defaultEffort: string | null; efforts: string[] }[];
  current: { model?: string | null; effort?: string | null };
}

/** What registering the team query tools came to. */
export interface HubToolsStatus {
  installed: boolean;
  directorySynced: boolean;
  sourceCount: number;
  promptNames: string[];
}

/** The snapshot of Codex's files that the screens show; read again whenever they may have changed. */
export const CONFIG_SNAPSHOT_KEY = ["codex-config-snapshot"];

export const CodexConfigApi = {
  readDefaultModelOptions: () =>
    invoke<ModelOptions>("tessary_codex_models", { codexThreadId: null }),
  /** Resolves to whether the configuration changed. */
  setModelDefaults: (input: ModelDefaultsChange, cliRequestId?: string) =>
    invoke<boolean>("set_codex_model_defaults", { ...input, cliRequestId }),
  readConfigSnapshot: () => invoke<CodexConfigSnapshot>("read_codex_config_snapshot"),
  readConfigEditor: () => invoke<ConfigEditorFile>("read_codex_config_editor"),
  saveConfigEditor: (input: Pick<ConfigEditorFile, "content" | "expectedHash">) =>
    invoke<ConfigEditorFile>("save_codex_config_editor", { input }),
  readRelayStatus: () => invoke<RelayStatus>("read_relay_status"),
  applyRelayConfig: (config: RelayConfig & { via: "proxy" }) =>
    invoke<RelayStatus>("apply_relay_config", { config }),
  clearRelayConfig: (providerId?: string) => invoke("clear_relay_config", { providerId }),
  /** Registers the team query tools with a team's key, and writes its prompts. */
  syncHubTools: (apiKey: string) => invoke<HubToolsStatus>("sync_hub_codex_tools", { apiKey }),
  clearHubTools: () => invoke<null>("clear_hub_codex_tools"),
  legacyThreadCount: () =>
    invoke<{ active: number; archived: number }>("codex_legacy_thread_count"),
  adoptLegacyThreads: () =>
    invoke<{ migrated: number; skipped?: string | null }>("adopt_codex_legacy_threads"),
};

export interface ContextWindowConfig {
  mode: "global" | "perModel";
  global: number | null;
  perModel: Record<string, number>;
}

export interface ContextWindowSetting extends ContextWindowConfig {
  billingThreshold: number;
  activeOverrides: number[];
}

export interface ModelWindow {
  slug: string;
  displayName: string;
  defaultWindow: number;
  maxWindow: number;
  minWindow: number;
}

export const contextWindowApi = {
  read: () => invoke<ContextWindowSetting>("read_context_window_setting"),
  readModels: (menuModels: readonly string[]) =>
    invoke<{ models: ModelWindow[]; minWindow: number }>("read_codex_model_windows", {
      menuModels,
    }),
  save: (config: ContextWindowConfig, menuModels: readonly string[], cliRequestId?: string) =>
    invoke("save_context_window_setting", { config, menuModels, cliRequestId }),
};

/** What the texts call Codex's desktop app. */
export const CODEX_APP_NAME = "ChatGPT";

export interface CodexApp {
  /** This operating system has a desktop app. */
  supported: boolean;
  installed: boolean;
  path: string | null;
  /** The name under which the app is installed, when it is recognised. */
  displayName: string | null;
  storeAvailable: boolean | null;
  version: string | null;
  build: number | null;
}

export interface CodexAppUpdate {
  installedVersion: string | null;
  latestVersion: string | null;
  updateAvailable: boolean;
  reason: string | null;
  /** In bytes. */
  latestSize: number | null;
  platformManagedByStore: boolean;
}

export interface InstallProgress {
  stage: "download" | "install" | "done";
  percent: number | null;
}

export const CodexAppApi = {
  detect: () => invoke<CodexApp>("detect_codex_app"),
  install: (via?: "webInstaller") => invoke("install_codex_app", { via: via ?? null }),
  open: () => invoke("open_codex_app"),
  /** False also when it cannot be found out. */
  isRunning: () => invoke<boolean>("codex_app_running").catch(() => false),
  /** The process ids of the running app servers. */
  modelRuntime: () => invoke<number[]>("codex_app_model_runtime"),
  restart: () => invoke("restart_codex_app"),
  checkUpdate: () => invoke<CodexAppUpdate>("check_codex_app_update"),
  installUpdate: () => invoke("install_codex_app_update"),
  onInstallProgress: (handler: (progress: InstallProgress) => void) =>
    listen("codex-install", handler),
};

/** The front end through which the user mainly works with Codex. */
export type CodexHost = "app" | "cli";

export interface CliStatus {
  installed: boolean;
  version: string | null;
  path: string | null;
}

export const CodexHostApi = {
  cliStatus: () => invoke<CliStatus>("codex_cli_status"),
  setHost: (host: CodexHost) => invoke("set_codex_host", { host }),
};
