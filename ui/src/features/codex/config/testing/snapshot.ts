import type { CodexConfigSnapshot, ConfigFileView } from "../../commands";

export const file = (path: string, change: Partial<ConfigFileView> = {}): ConfigFileView => ({
  path,
  exists: true,
  readable: true,
  content: "",
  error: null,
  truncated: false,
  lineMarks: [],
  ...change,
});

/** A machine whose Codex goes through the gateway on port 4610. */
export const SNAPSHOT: CodexConfigSnapshot = {
  codexHome: "/home/u/.codex",
  activeProvider: "pelmora",
  baseUrl: "http://127.0.0.1:4610/v1",
  hasApiKey: false,
  config: file("/home/u/.codex/config.toml", { content: 'model = "gpt-5"\n' }),
  auth: file("/home/u/.codex/auth.json", { exists: false }),
  env: [
    { key: "CODEX_HOME", value: null, set: false, level: "ok" },
    { key: "OPENAI_BASE_URL", value: null, set: true, level: "mismatch" },
  ],
  managedStatus: { level: "ok", source: "desktop", issues: [] },
  digest: {
    parsed: true,
    route: {
      owner: "desktop",
      providerId: "pelmora",
      target: "localProxy",
      localPort: 4610,
      baseUrl: "http://127.0.0.1:4610/v1",
      linkDrift: ["base_url", "token"],
      hasBearerToken: true,
      wireApi: "responses",
      authMode: "apikey",
    },
    model: {
      model: "gpt-5",
      reasoningEffort: null,
      contextWindow: null,
      billingThreshold: 272000,
      autoCompactLimit: null,
      catalog: null,
      approvalPolicy: null,
      sandboxMode: null,
      serviceTier: null,
      serviceTierIsFaster: false,
      disableResponseStorage: null,
    },
    scope: {
      trustedProjects: [],
      mcpServers: [],
      plugins: [],
      skills: [],
      features: [],
      notify: null,
      otherSections: [],
      otherTopKeys: [],
    },
    reset: {
      available: true,
      removes: [{ code: "provider", detail: "pelmora" }, { code: "service" }],
      keeps: [{ code: "trustedProjects", count: 2 }, { code: "futureThing" }],
    },
  },
};
