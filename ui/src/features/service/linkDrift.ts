// Says what another program has changed in Codex's files.

import type { translate } from "./texts";

type Name =
  | "service.linkDrift.what.baseUrl"
  | "service.linkDrift.what.key"
  | "service.linkDrift.what.provider"
  | "service.linkDrift.what.other";

const NAMES: Record<string, Name> = {
  baseUrlMismatch: "service.linkDrift.what.baseUrl",
  bearerTokenMismatch: "service.linkDrift.what.key",
  modelProviderMismatch: "service.linkDrift.what.provider",
  providerMissing: "service.linkDrift.what.provider",
};

/** The distinct names of the drift codes, joined: "中转地址与接入密钥". */
export function linkDriftText(codes: readonly string[], t: typeof translate): string {
  const names = new Set(codes.map((code) => t(NAMES[code] ?? "service.linkDrift.what.other")));
  return [...names].join(t("service.linkDrift.join"));
}
