import { useQuery } from "@tanstack/react-query";
import { ArrowRight } from "lucide-react";
import { Badge, Button, ModalDialog, Notice, Switch } from "@/controls";
import { useAppRestart } from "@/features/codex/CodexRestartDialog";
import { CODEX_APP_NAME, CodexAppApi } from "@/features/codex/commands";
import { useCodexHost } from "@/features/codex/host";
import { hostName } from "@/features/codex/hostNames";
import { markRestartNeeded } from "@/features/codex/restartNotice";
import { product } from "@/frame/bridge";
import { useAutoLaunch } from "./autoLaunch";
import { markProxyNoticeSeen } from "./proxyNotice";
import { useI18n } from "./texts";

/** Tells a user whose Codex used the service directly that Pelmora now has to keep running. */
export function ProxyMigrationDialog({ onClose }: { onClose(): void }) {
  const { t } = useI18n();
  const host = { app: hostName(useCodexHost().host) };
  const app = { app: CODEX_APP_NAME };
  const autoLaunch = useAutoLaunch("proxyMigration.autoLaunch");
  const { data: appRuns } = useQuery({
    queryKey: ["codex-app-running"],
    queryFn: CodexAppApi.isRunning,
    gcTime: 0,
  });

  function complete() {
    markProxyNoticeSeen();
    onClose();
  }

  function dismiss() {
    if (appRuns) markRestartNeeded();
    complete();
  }

  const { restart, restarting, error } = useAppRestart("proxyMigration.restartCodex", complete);
  const loading = appRuns === undefined || autoLaunch.enabled === undefined;
  const busy = restarting || autoLaunch.changing;
  const actions =
    appRuns && !loading ? (
      <>
        <Button variant="outline" disabled={busy} onClick={dismiss}>
          {t("proxyMigration.later")}
        </Button>
        <Button busy={restarting} disabled={busy} onClick={restart}>
          {restarting ? t("proxyMigration.restarting") : t("restart.button", app)}
        </Button>
      </>
    ) : (
      <Button busy={loading} disabled={busy} onClick={dismiss}>
        {t(loading ? "common.loading" : "proxyMigration.understood")}
      </Button>
    );

  return (
    <ModalDialog
      width="medium"
      title={t("proxyMigration.title")}
      description={t("proxyMigration.desc", host)}
      actions={actions}
      dismissDisabled={busy}
      onClose={dismiss}
    >
      <p className="flex items-center justify-center gap-3 rounded-lg bg-muted/60 py-3 text-xs font-medium">
        {host.app}
        <ArrowRight className="size-3.5 text-muted-foreground" />
        <Badge tone="primary">{product.name}</Badge>
        <ArrowRight className="size-3.5 text-muted-foreground" />
        {t("proxyMigration.cloud")}
      </p>
      <Point title={t("proxyMigration.close.title")} text={t("proxyMigration.close.desc")} />
      <Point title={t("proxyMigration.quit.title")} text={t("proxyMigration.quit.desc", host)} />
      <div className="flex items-center justify-between gap-4 border-t pt-4">
        <Point
          title={t("proxyMigration.autoLaunch.title")}
          text={t(loading ? "common.loading" : "proxyMigration.autoLaunch.desc")}
        />
        <Switch
          aria-label={t("proxyMigration.autoLaunch.title")}
          checked={!!autoLaunch.enabled}
          disabled={loading || busy}
          onChange={autoLaunch.setEnabled}
        />
      </div>
      {autoLaunch.error && <Notice>{autoLaunch.error}</Notice>}
      {appRuns && <Notice tone="warning">{t("proxyMigration.running", app)}</Notice>}
      {error && <Notice>{error}</Notice>}
    </ModalDialog>
  );
}

function Point({ title, text }: { title: string; text: string }) {
  return (
    <div>
      <h3 className="font-medium">{title}</h3>
      <p className="mt-0.5 text-xs text-muted-foreground">{text}</p>
    </div>
  );
}
