import { useQuery } from "@tanstack/react-query";
import { Download } from "lucide-react";
import { type ReactNode, useState } from "react";
import { Button, Notice } from "@/controls";
import { useViewLink } from "@/frame/navigation";
import { requestAppInstall } from "@/frame/shell";
import { CODEX_APP_NAME, type CodexHost } from "../commands";
import { codexCliQuery, useCodexApp, useCodexHost } from "../host";
import { hostName, steppedAsideText, wantedHost } from "../hostNames";
import { TerminalLauncherDialog } from "../launcher/TerminalLauncherDialog";
import { useI18n } from "../texts";
import { HOST_ICONS } from "./CodexHostMenu";
import { CodexLaunchButton, type LaunchExtra } from "./CodexLaunchButton";
import { openCodexApp, useOpenFailure } from "./openApp";

/** The desktop app's upgrade, where there is one, and the dialog that it opens. */
export type UpgradeHook = () => { upgrade: LaunchExtra | null; dialog: ReactNode };

/** Installing a host: the CLI is explained on the connection page, the app has its own screen. */
function useInstaller(): (host: CodexHost) => void {
  const openConnection = useViewLink("connection");
  return (host) => (host === "cli" ? openConnection?.() : requestAppInstall());
}

/** The header's way into Codex, for the host that the user works with. */
export function CodexHeaderLauncher({ useUpgrade }: { useUpgrade: UpgradeHook }) {
  const { t } = useI18n();
  const resolution = useCodexHost();
  const app = useCodexApp();
  const cli = useQuery(codexCliQuery).data;
  const { upgrade, dialog } = useUpgrade();
  const install = useInstaller();
  const [opening, setOpening] = useState(false);
  const [terminal, setTerminal] = useState(false);
  const { host } = resolution;

  // The app counts as installed until its detection has answered.
  const installed = host === "cli" ? cli?.installed === true : (app.data?.installed ?? true);
  const version = host === "cli" ? cli?.version : app.data?.version;

  if (!installed) {
    const name = host === "cli" ? hostName("cli") : CODEX_APP_NAME;
    return (
      <CodexLaunchButton
        icon={Download}
        tone="amber"
        title={t("dash.installCodex", { app: name })}
        subtitle={t("dash.codexVersion.missing")}
        titleAttr={t("dash.installCodexTip", { app: name })}
        resolution={resolution}
        onClick={() => install(host)}
      />
    );
  }

  async function open() {
    if (host === "cli") return setTerminal(true);
    setOpening(true);
    await openCodexApp();
    setOpening(false);
  }

  return (
    <>
      <CodexLaunchButton
        icon={HOST_ICONS[host]}
        title={t("dash.openCodex", { app: hostName(host) })}
        subtitle={
          version ? t("dash.codexVersion.short", { version }) : t("dash.codexVersion.unknown")
        }
        disabled={opening}
        resolution={resolution}
        upgrade={host === "app" ? upgrade : null}
        onClick={() => void open()}
      />
      {host === "app" && dialog}
      {terminal && <TerminalLauncherDialog onClose={() => setTerminal(false)} />}
    </>
  );
}

/** Under the header: why another host stands in, and why the app did not open. */
export function CodexLauncherNotices() {
  const { t } = useI18n();
  const resolution = useCodexHost();
  const failure = useOpenFailure();
  const install = useInstaller();
  const wanted = wantedHost(resolution);
  return (
    <>
      {resolution.steppedAside && (
        <Notice
          tone="warning"
          action={
            <Button variant="outline" size="small" onClick={() => install(wanted)}>
              {t("dash.installCodex", { app: hostName(wanted) })}
            </Button>
          }
        >
          {steppedAsideText(resolution)}
        </Notice>
      )}
      {failure && resolution.host === "app" && <Notice>{failure}</Notice>}
    </>
  );
}
