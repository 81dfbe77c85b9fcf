import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { Button, Card, FeatureHeader, FeaturePage } from "@/controls";
import { openExternalUrl } from "@/frame/externalUrl";
import { navigate, useViewLink } from "@/frame/navigation";
import { reportFailure, useWorkspaceSelection } from "@/frame/service";
import {
  CODEX_APP_NAME,
  CodexAppApi,
  CodexConfigApi,
  CONFIG_SNAPSHOT_KEY,
} from "@/features/codex/commands";
import {
  codexAppQuery,
  codexCliQuery,
  useCodexAppUpdate,
  useCodexHost,
} from "@/features/codex/host";
import { LauncherCard } from "@/features/codex/launcher/LauncherCard";
import { InstallLog } from "@/features/devtools/InstallLog";
import { useDevToolInstaller } from "@/features/devtools/useDevToolInstaller";
import { useGatewayStatus } from "@/features/gateway/commands";
import { servingState } from "@/features/gateway/serving";
import { readRelaySource, useRelaySetting } from "@/features/relays/settings";
import { RoutePicker } from "@/features/routes/RoutePicker";
import { type CheckState, CheckRow } from "./CheckRow";
import { LegacySessionsRow } from "./LegacySessions";
import { SelfCheckCard } from "./SelfCheckCard";
import { UpstreamCard } from "./UpstreamCard";
import { useI18n } from "./texts";

const CLI_DOCS_URL = "https://developers.openai.com/codex/cli";
const CLI_TOOL = "codexCli";

type Installer = ReturnType<typeof useDevToolInstaller>;

function AppRow() {
  const { t } = useI18n();
  const app = useQuery(codexAppQuery);
  const update = useCodexAppUpdate().data;
  const host = useCodexHost((resolution) => resolution.host);
  const vars = { app: CODEX_APP_NAME, version: app.data?.version ?? "" };
  let state: CheckState = "pending";
  let hint = t("connection.checking");
  if (app.data) {
    const { supported, installed, version } = app.data;
    state = !supported ? "warn" : installed ? "ok" : "fail";
    hint = !supported
      ? t("connection.app.unsupported", vars)
      : !installed
        ? t("connection.app.missing", vars)
        : !version
          ? t("connection.app.foundNoVersion", vars)
          : update?.platformManagedByStore
            ? app.data.storeAvailable
              ? t("connection.app.foundStore", vars)
              : t("connection.app.foundNoStore", vars)
            : t("connection.app.found", vars);
  } else if (app.isError) {
    state = "warn";
    hint = t("connection.app.failed");
  }
  return (
    <CheckRow
      state={state}
      label={t("connection.app.label", vars)}
      hint={hint}
      badge={host === "app" ? t("connection.inUse") : undefined}
      actions={<AppActions />}
    />
  );
}

/** Installing, updating or detecting the desktop app again, as its state calls for. */
function AppActions() {
  const { t } = useI18n();
  const app = useQuery(codexAppQuery);
  const update = useCodexAppUpdate().data;
  const [busy, setBusy] = useState(false);
  const perform = (work: () => Promise<unknown>, path: string) => async () => {
    setBusy(true);
    try {
      await work();
    } catch (failure) {
      reportFailure(failure, { path });
    } finally {
      setBusy(false);
      void app.refetch();
    }
  };
  const install = perform(() => CodexAppApi.install(), "installCodexApp");
  const installUpdate = perform(CodexAppApi.installUpdate, "installCodexAppUpdate");
  const data = app.data;
  const buttons = [];
  if (data?.installed || app.isError) {
    buttons.push(
      <Button key="reinstall" variant="ghost" size="small" disabled={busy} onClick={install}>
        {t("connection.app.reinstall")}
      </Button>,
    );
  }
  if (data?.supported && !data.installed) {
    buttons.push(
      <Button key="install" variant="outline" size="small" busy={busy} onClick={install}>
        {t("connection.app.install", { app: CODEX_APP_NAME })}
      </Button>,
    );
  } else if (data?.installed && update?.platformManagedByStore) {
    buttons.push(
      <Button key="update" variant="outline" size="small" busy={busy} onClick={installUpdate}>
        {data.storeAvailable === false
          ? t("connection.app.getInstaller")
          : t("connection.app.checkUpdate")}
      </Button>,
    );
  } else if (app.isError) {
    buttons.push(
      <Button
        key="recheck"
        variant="outline"
        size="small"
        disabled={app.isFetching}
        onClick={() => void app.refetch()}
      >
        {t("connection.recheck")}
      </Button>,
    );
  }
  return buttons.length ? <>{buttons}</> : null;
}

function CliRow({ installer, install }: { installer: Installer; install: () => void }) {
  const { t } = useI18n();
  // The CLI may be installed from a terminal meanwhile: the row looks again when the user is back.
  const cli = useQuery({ ...codexCliQuery, refetchOnWindowFocus: "always" });
  const host = useCodexHost((resolution) => resolution.host);
  const installing = installer.installing === CLI_TOOL;
  const state: CheckState = installing
    ? "pending"
    : cli.data
      ? cli.data.installed
        ? "ok"
        : "warn"
      : cli.isError
        ? "warn"
        : "pending";
  const hint = installing
    ? installer.stageLabel(CLI_TOOL)
    : cli.data
      ? cli.data.installed
        ? t("connection.cli.found")
        : t("connection.cli.missing")
      : cli.isError
        ? t("connection.cli.failed")
        : t("connection.checking");
  const percent = installer.percentFor(CLI_TOOL);
  return (
    <CheckRow
      state={state}
      label="Codex CLI"
      hint={hint}
      badge={host === "cli" ? t("connection.inUse") : undefined}
      actions={
        cli.data && !cli.data.installed ? (
          <>
            <Button variant="ghost" size="small" onClick={() => void openExternalUrl(CLI_DOCS_URL)}>
              {t("connection.cli.docs")}
            </Button>
            <Button
              variant="outline"
              size="small"
              busy={installing}
              disabled={installer.installing !== null}
              onClick={install}
            >
              {!installing
                ? t("connection.cli.install")
                : percent === null
                  ? t("connection.cli.installing")
                  : t("connection.cli.downloading", { percent })}
            </Button>
          </>
        ) : cli.isError ? (
          <Button variant="outline" size="small" onClick={() => void cli.refetch()}>
            {t("connection.recheck")}
          </Button>
        ) : null
      }
    />
  );
}

/** The local Codex environment, with the CLI's installation and its log. */
export function EnvironmentCard() {
  const { t } = useI18n();
  const installer = useDevToolInstaller();
  const queryClient = useQueryClient();
  const installCli = async () => {
    await installer.installTool(CLI_TOOL);
    // Whether it worked or not, the row tells what is on the machine now.
    void queryClient.invalidateQueries({ queryKey: codexCliQuery.queryKey });
  };
  return (
    <Card title={t("connection.env.title")} description={t("connection.env.intro")}>
      {installer.error && (
        <p role="alert" className="break-words text-xs text-destructive">
          {installer.error}
        </p>
      )}
      <ul>
        <AppRow />
        <CliRow installer={installer} install={() => void installCli()} />
        <ConfigRow />
        <LegacySessionsRow />
      </ul>
      {installer.logTool === CLI_TOOL && <InstallLog installer={installer} />}
    </Card>
  );
}

function ConfigRow() {
  const { t } = useI18n();
  const snapshot = useQuery({
    queryKey: CONFIG_SNAPSHOT_KEY,
    queryFn: CodexConfigApi.readConfigSnapshot,
  });
  const gateway = useGatewayStatus();
  let state: CheckState = "pending";
  let hint = t("connection.checking");
  if (snapshot.data) {
    const ours =
      snapshot.data.managedStatus.level === "ok" &&
      servingState(snapshot.data.baseUrl, gateway.data) === "serving";
    state = ours ? "ok" : "fail";
    hint = ours ? t("connection.config.ours") : t("connection.config.notOurs");
  } else if (snapshot.isError) {
    state = "warn";
    hint = t("connection.config.failed");
  }
  return (
    <CheckRow
      state={state}
      label={t("connection.config.label")}
      hint={hint}
      actions={
        <Button variant="outline" size="small" onClick={() => navigate("codexconfig")}>
          {t("connection.config.view")}
        </Button>
      }
    />
  );
}

/** Whether Codex can work through the service on this machine, and where to look when not. */
export function ConnectionView() {
  const billing = useViewLink("billing", "recharge");
  const recharge = useWorkspaceSelection().canManageBilling ? billing : undefined;
  const { t } = useI18n();
  // The provider also changes while the view is shown, from the command line for one.
  const source = useRelaySetting(readRelaySource);
  return (
    <FeaturePage>
      <FeatureHeader title={t("connection.title")} back={false} />
      <EnvironmentCard />
      <LauncherCard />
      {/* The picker draws its own heading; here it lies on a card like its neighbours. */}
      <Card>
        <RoutePicker variant="panel" />
      </Card>
      {source === "custom" ? (
        <Card title={t("connection.custom.title")}>
          <p className="text-xs leading-relaxed text-muted-foreground">
            {t("connection.custom.note")}
          </p>
        </Card>
      ) : (
        <SelfCheckCard recharge={recharge} />
      )}
      <UpstreamCard />
    </FeaturePage>
  );
}
