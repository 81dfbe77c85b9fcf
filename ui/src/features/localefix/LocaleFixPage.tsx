import { Languages } from "lucide-react";
import { useEffect, useMemo } from "react";
import { useStore } from "zustand";
import { Button, Card, FeatureHeader, FeaturePage, ModalDialog, Notice, Spinner } from "@/controls";
import { routeState } from "@/frame/routes";
import { reportFailure } from "@/frame/service";
import { getDeviceId, sessionToken } from "@/frame/session";
import { navigate, useFeatureDraft } from "@/frame/navigation";
import { useCodexHost } from "@/features/codex/host";
import { localeFixApi } from "./commands";
import {
  createFixFlow,
  describeOutcome,
  detectionLine,
  doneActions,
  type FixFlow,
  isBusy,
  type Tone,
} from "./localeFix";
import { translate, useI18n } from "./texts";

const NOTICE_TONES: Record<Tone, "success" | "warning" | "error"> = {
  ok: "success",
  warn: "warning",
  error: "error",
};

/** The tunnel's endpoint on the active route: its origin as a WebSocket one, and "/remote-ws". */
export function tunnelBase(origin: string): string {
  return origin.replace(/^http/, "ws") + "/remote-ws";
}

function createFlow(): FixFlow {
  return createFixFlow({
    fix: localeFixApi.fix,
    finish: localeFixApi.finish,
    async tunnel() {
      const authToken = sessionToken();
      if (!authToken) return null;
      await routeState.ensureReady();
      return { wsBase: tunnelBase(routeState.origin), authToken, deviceId: await getDeviceId() };
    },
    failureText: (error, path) => reportFailure(error, { path }),
    signInFirst: translate("localefix.signIn"),
  });
}

/** The page of the desktop app's language fix, with its dialog. With the CLI as the host, the
 * page gives way to the directory, since the fix is the desktop app's. */
export function LocaleFixPage() {
  const { t } = useI18n();
  const host = useCodexHost((resolution) => resolution.host);
  useEffect(() => {
    if (host === "cli") navigate("lab");
  }, [host]);
  const flow = useMemo(createFlow, []);
  const state = useStore(flow.store);
  useEffect(() => localeFixApi.onStage(flow.stage), [flow]);
  useFeatureDraft(false, isBusy(state));
  const running = state.phase.kind === "running";

  return (
    <FeaturePage>
      <FeatureHeader
        title={t("localefix.title")}
        description={t("localefix.desc")}
        actions={
          <Button
            icon={Languages}
            busy={running}
            disabled={running || state.finishing}
            onClick={flow.open}
          >
            {running ? t("localefix.running") : t("localefix.start")}
          </Button>
        }
      />
      <Card title={t("localefix.cause.title")}>
        <p className="text-sm text-muted-foreground">{t("localefix.cause.body")}</p>
      </Card>
      <Card title={t("localefix.how.title")}>
        <p className="text-sm text-muted-foreground">{t("localefix.how.body")}</p>
        <p className="text-sm text-muted-foreground">{t("localefix.once")}</p>
      </Card>
      {state.open && <FixDialog flow={flow} />}
    </FeaturePage>
  );
}

function FixDialog({ flow }: { flow: FixFlow }) {
  const { t } = useI18n();
  const state = useStore(flow.store);
  const { phase, error, finishing } = state;

  let body;
  let actions;
  if (phase.kind === "running") {
    body = (
      <p className="flex items-center gap-2 text-sm" role="status">
        <Spinner />
        {t(`localefix.stage.${phase.stage}`)}
      </p>
    );
  } else if (phase.kind === "done") {
    const view = describeOutcome(phase.outcome);
    const lines = phase.outcome.detected.flatMap((detection) => {
      const line = detectionLine(detection);
      return line ? [t(line.key, { name: line.name })] : [];
    });
    body = (
      <div className="space-y-3">
        <Notice tone={NOTICE_TONES[view.tone]}>{t(view.text)}</Notice>
        {view.note && <p className="text-sm text-muted-foreground">{t(view.note)}</p>}
        {lines.length > 0 && (
          <div className="space-y-1 text-sm">
            <p className="font-medium">{t("localefix.detected")}</p>
            <ul className="list-disc space-y-0.5 pl-5 text-muted-foreground">
              {lines.map((line, index) => (
                <li key={index}>{line}</li>
              ))}
            </ul>
          </div>
        )}
        {phase.outcome.awaitingConfirmation && (
          <div className="space-y-1 text-sm text-muted-foreground">
            <p>{t("localefix.awaiting.limit")}</p>
            <p>{t("localefix.awaiting.confirm")}</p>
          </div>
        )}
      </div>
    );
    const mode = doneActions(phase.outcome);
    const reason = phase.outcome.systemProxyReason;
    actions =
      mode === "confirm" ? (
        <>
          <Button variant="outline" disabled={finishing} onClick={() => void flow.finish("retry")}>
            {t("localefix.retry")}
          </Button>
          <Button busy={finishing} onClick={() => void flow.finish("close")}>
            {t("localefix.close")}
          </Button>
        </>
      ) : mode === "override" ? (
        <>
          <Button variant="outline" onClick={flow.close}>
            {t("localefix.close")}
          </Button>
          <Button variant="destructive" onClick={() => void flow.run(reason)}>
            {t("localefix.override")}
          </Button>
        </>
      ) : (
        <>
          {mode === "retry-close" && (
            <Button variant="outline" onClick={() => void flow.run(null)}>
              {t("localefix.retry")}
            </Button>
          )}
          <Button onClick={flow.close}>{t("localefix.close")}</Button>
        </>
      );
  } else {
    body = (
      <div className="space-y-2 text-sm">
        <p>{t("localefix.confirm.lead")}</p>
        <ul className="list-disc space-y-1 pl-5 text-muted-foreground">
          <li>{t("localefix.confirm.time")}</li>
          <li>{t("localefix.confirm.change")}</li>
        </ul>
      </div>
    );
    actions = (
      <>
        <Button variant="outline" onClick={flow.close}>
          {t("localefix.cancel")}
        </Button>
        <Button data-autofocus onClick={() => void flow.run(null)}>
          {t("localefix.begin")}
        </Button>
      </>
    );
  }

  return (
    <ModalDialog
      title={t("localefix.title")}
      width="medium"
      onClose={flow.close}
      dismissDisabled={isBusy(state)}
      actions={actions}
    >
      <div className="space-y-3">
        {error && <Notice>{error}</Notice>}
        {body}
      </div>
    </ModalDialog>
  );
}
