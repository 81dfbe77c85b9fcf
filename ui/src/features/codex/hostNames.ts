import { CODEX_APP_NAME, type CodexHost } from "./commands";
import type { HostResolution } from "./host";
import { translate } from "./texts";

export const hostName = (host: CodexHost) =>
  host === "cli" ? translate("codexHost.cli") : CODEX_APP_NAME;

export const wantedHost = ({ preference }: HostResolution) =>
  preference === "cli" ? "cli" : "app";

export const steppedAsideText = (resolution: HostResolution) =>
  translate("codexHost.steppedAside", {
    wanted: hostName(wantedHost(resolution)),
    actual: hostName(resolution.host),
  });
