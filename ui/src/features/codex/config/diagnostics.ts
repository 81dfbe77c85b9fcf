import type { CodexConfigSnapshot, ConfigFileView } from "../commands";

/** What a file box's copy button gives. */
export function fileCopyText(file: ConfigFileView): string {
  if (!file.exists) return "<missing>";
  if (!file.readable) return file.error || "<unreadable>";
  return file.content || "<empty>";
}

const list = (items: string[]) => (items.length ? items.join(",") : "<none>");

/** The text that support gets: everything masked, nothing left out. */
export function codexConfigDiagnostics(snapshot: CodexConfigSnapshot, serving: string): string {
  const { route } = snapshot.digest;
  return [
    `CODEX_HOME=${snapshot.codexHome}`,
    `managed_status=${snapshot.managedStatus.level}`,
    `managed_status_source=${snapshot.managedStatus.source}`,
    `managed_status_issues=${list(snapshot.managedStatus.issues.map((issue) => issue.code))}`,
    `current_instance_runtime=${serving}`,
    `config_owner=${route.owner}`,
    `link_drift=${list(route.linkDrift)}`,
    `model_provider=${snapshot.activeProvider ?? "<none>"}`,
    `base_url=${snapshot.baseUrl ?? "<none>"}`,
    `has_bearer_token=${route.hasBearerToken}`,
    `has_api_key=${snapshot.hasApiKey}`,
    "",
    "[env]",
    ...snapshot.env.map((entry) => `${entry.key}=${entry.set ? (entry.value ?? "") : "<unset>"}`),
    "",
    `[${snapshot.config.path}]`,
    fileCopyText(snapshot.config),
    "",
    `[${snapshot.auth.path}]`,
    fileCopyText(snapshot.auth),
  ].join("\n");
}
