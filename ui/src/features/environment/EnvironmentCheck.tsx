import { useQuery } from "@tanstack/react-query";
import {
  ArrowLeft,
  CircleCheck,
  CircleDashed,
  CircleArrowDown,
  RotateCw,
  TriangleAlert,
} from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button, cn, Logo, Meter, ModalDialog, Spinner } from "@/controls";
import { CODEX_APP_NAME, CodexAppApi, type InstallProgress } from "@/features/codex/commands";
import { codexAppQuery, codexCliQuery, useCodexHost } from "@/features/codex/host";
import { lastingAtLeast } from "@/frame/delay";
import { openExternalUrl } from "@/frame/externalUrl";
import { errorText, reportFailure } from "@/frame/service";
import type { EnvironmentCheckProps } from "@/frame/shell";
import {
  type HintKey,
  progressText,
  recheckHint,
  type ScreenState,
  screenState,
} from "./screenState";
import { useI18n } from "./texts";

const RECHECK_MS = 2200;
/** The ChatGPT desktop app's download page on OpenAI's website. */
const APP_DOWNLOAD_PAGE = "https://openai.com/chatgpt/download/";

export function EnvironmentCheck({
  installApp,
  onReady,
  onSkip,
  onSkipToLogin,
}: EnvironmentCheckProps) {
  const { t } = useI18n();
  const detection = useQuery({ ...codexAppQuery, refetchOnMount: "always" });
  const cli = useQuery(codexCliQuery);
  const host = useCodexHost((state) => state.host);
  const [hint, setHint] = useState<string | null>(null);
  const [rechecking, setRechecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const [installError, setInstallError] = useState<string | null>(null);
  const [skipDialog, setSkipDialog] = useState(false);
  const reportedDetection = useRef(false);

  useEffect(() => CodexAppApi.onInstallProgress(setProgress), []);
  useEffect(() => {
    if (!detection.error || reportedDetection.current) return;
    reportedDetection.current = true;
    reportFailure(detection.error, { path: "envgate-detect" });
  }, [detection.error]);

  const app = detection.data;
  const cliReady = !installApp && host === "cli" && cli.data?.installed === true;
  const state = screenState({
    // Until the CLI is known, the host is not: the screen would flash "unsupported" first.
    busy: detection.isFetching || cli.isPending || rechecking,
    failed: detection.isError,
    app,
    cliReady,
  });
  const appName = cliReady ? t("codexHost.cli") : CODEX_APP_NAME;

  async function recheck(message?: HintKey) {
    setHint(null);
    setRechecking(true);
    const result = await lastingAtLeast(RECHECK_MS, detection.refetch());
    const key = recheckHint(result.data, result.isError, message);
    setHint(key && t(key));
    setRechecking(false);
  }

  async function install(via?: "webInstaller") {
    setInstalling(true);
    setInstallError(null);
    setProgress(null);
    try {
      await CodexAppApi.install(via);
      setProgress(null);
      const viaInstaller = via === "webInstaller" || app?.storeAvailable === false;
      await recheck(viaInstaller ? "env.install.webInstaller.hint" : undefined);
    } catch (failure) {
      setProgress(null);
      setInstallError(reportFailure(failure, { path: "envgate-install" }));
    } finally {
      setInstalling(false);
    }
  }

  const noStore = app?.storeAvailable === false;
  const showInstall =
    state === "install" || (installApp && (state === "ready" || state === "error"));
  const percent = progress?.stage === "download" ? progress.percent : null;

  return (
    <main className="welcome-backdrop flex h-full flex-col overflow-y-auto">
      <header className="flex h-16 shrink-0 items-center justify-between px-6">
        <Logo className="size-8" />
        {onSkip && (
          <Button variant="ghost" size="small" icon={ArrowLeft} onClick={onSkip}>
            {t("common.back")}
          </Button>
        )}
      </header>

      <div className="m-auto flex w-full max-w-md animate-rise flex-col items-center gap-6 px-6 pb-16 text-center">
        <StatusMark state={state} />
        <div className="space-y-2" aria-live="polite">
          <h1 className="text-2xl font-semibold tracking-tight">{headline(state)}</h1>
          <p className="text-muted-foreground">{subLine(state)}</p>
        </div>
        {rechecking && (
          <Meter aria-label={t("env.checking")} percent="indeterminate" className="w-40" />
        )}

        {state === "ready" && !cliReady && app?.path && !rechecking && (
          <p className="max-w-full truncate rounded-full border bg-card px-3 py-1 text-xs text-muted-foreground">
            {t("env.installedAt")} · {app.path}
          </p>
        )}

        <div className="flex w-full flex-col items-stretch gap-2.5">
          {rechecking ? (
            <Button size="large" disabled>
              <Spinner />
              {t("env.checking")}
            </Button>
          ) : (
            <>
              {state === "ready" && (
                <Button size="large" disabled={installing} onClick={onReady} data-autofocus>
                  {t("env.start")}
                </Button>
              )}
              {showInstall && (
                <>
                  <Button
                    size="large"
                    variant={state === "install" ? "default" : "outline"}
                    busy={installing}
                    onClick={() => void install()}
                  >
                    {installing
                      ? progressText(progress, t)
                      : state !== "install"
                        ? t("env.installAnyway")
                        : noStore
                          ? t("env.installViaWebInstaller")
                          : t("env.installNow")}
                  </Button>
                  {state === "install" && onSkipToLogin && (
                    <Button variant="ghost" onClick={() => setSkipDialog(true)}>
                      {t("env.skipToLogin")}
                    </Button>
                  )}
                  {app?.storeAvailable && !installing && (
                    <Button
                      variant="link"
                      className="self-center"
                      onClick={() => void install("webInstaller")}
                    >
                      {t("env.install.webInstaller.link")}
                    </Button>
                  )}
                  {installing && (
                    <Meter
                      aria-label={progressText(progress, t)}
                      percent={percent === null ? "indeterminate" : Math.max(6, percent)}
                    />
                  )}
                  {hint && <p className="text-xs text-muted-foreground">{hint}</p>}
                  {installError && <p className="text-xs text-destructive">{installError}</p>}
                </>
              )}
              {state === "error" && (
                <>
                  <Button size="large" icon={RotateCw} onClick={() => void recheck()}>
                    {t("env.recheck")}
                  </Button>
                  <p className="text-xs text-muted-foreground">
                    {hint ?? (detection.error && errorText(detection.error))}
                  </p>
                </>
              )}
              {state !== "loading" && state !== "error" && (
                <Button
                  variant="outline"
                  icon={RotateCw}
                  disabled={installing}
                  onClick={() => void recheck()}
                >
                  {state === "install" ? t("env.recheckInstalled") : t("env.recheck")}
                </Button>
              )}
              {state !== "install" && !showInstall && hint && (
                <p className="text-xs text-muted-foreground">{hint}</p>
              )}
              {(state === "unsupported" || state === "error") && onSkipToLogin && (
                <Button variant="ghost" onClick={() => setSkipDialog(true)}>
                  {t("env.skipToLogin")}
                </Button>
              )}
            </>
          )}
        </div>
      </div>

      {skipDialog && onSkipToLogin && (
        <ModalDialog title={t("env.skipModal.title")} onClose={() => setSkipDialog(false)}>
          <p className="text-muted-foreground">
            {t("env.skipModal.body")}
            {t("env.skipModal.orVisitBefore")}
            <button
              type="button"
              className="text-primary underline-offset-4 hover:underline"
              onClick={() => void openExternalUrl(APP_DOWNLOAD_PAGE)}
            >
              {new URL(APP_DOWNLOAD_PAGE).host}
            </button>
            {t("env.skipModal.orVisitAfter")}
          </p>
          <Button
            size="large"
            className="w-full"
            data-autofocus
            onClick={() => {
              setSkipDialog(false);
              onSkipToLogin();
            }}
          >
            {t("env.skipModal.confirm")}
          </Button>
        </ModalDialog>
      )}
    </main>
  );

  function headline(state: ScreenState): string {
    switch (state) {
      case "loading":
        return t(rechecking ? "env.rechecking" : "env.detecting");
      case "ready":
        return t("env.ready.headline", { app: appName });
      case "install":
        return t("env.install.headline");
      case "unsupported":
        return t("env.unsupported.headline");
      case "error":
        return t("env.error.headline");
    }
  }

  function subLine(state: ScreenState): string {
    switch (state) {
      case "loading":
        return t(rechecking ? "env.rechecking.sub" : "env.loading.sub");
      case "ready":
        return cliReady ? t("env.ready.cliSub") : t("env.ready.sub", { app: appName });
      case "install":
        return t(noStore ? "env.install.noStore.sub" : "env.install.sub");
      case "unsupported":
        return t("env.unsupported.sub");
      case "error":
        return t("env.error.sub");
    }
  }
}

function StatusMark({ state }: { state: ScreenState }) {
  const { Icon, tone } = {
    ready: { Icon: CircleCheck, tone: "bg-success/10 text-success" },
    install: { Icon: CircleArrowDown, tone: "bg-primary/10 text-primary" },
    loading: { Icon: CircleDashed, tone: "bg-muted text-muted-foreground animate-pulse" },
    unsupported: { Icon: TriangleAlert, tone: "bg-warning/10 text-warning" },
    error: { Icon: TriangleAlert, tone: "bg-warning/10 text-warning" },
  }[state];
  return (
    <span className={cn("grid size-20 place-items-center rounded-full", tone)}>
      <Icon className="size-10" strokeWidth={1.5} />
    </span>
  );
}
