import { useEffect, useState } from "react";
import { Button, Field, Input, ModalDialog, Select, Spinner } from "@/controls";
import { reportFailure } from "@/frame/service";
import { customRelayApi, type RelayTestResult } from "./commands";
import { type RelayService, relayLabel } from "./relay";
import { useI18n } from "./texts";

/** Sends one real request through the relay and shows what came back. */
export function RelayTestDialog({ relay, onClose }: { relay: RelayService; onClose(): void }) {
  const { t } = useI18n();
  const [models, setModels] = useState<string[]>([]);
  const [model, setModel] = useState("");
  const [loading, setLoading] = useState(true);
  const [listMessage, setListMessage] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<RelayTestResult | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    setLoading(true);
    customRelayApi
      .listModels(relay.id)
      .then(
        (answer) => {
          if (!current) return;
          setModels(answer.models);
          const chosen = answer.models.includes(answer.defaultModel)
            ? answer.defaultModel
            : (answer.models[0] ?? answer.defaultModel);
          setModel(chosen);
          setListMessage(answer.ok ? null : answer.message);
        },
        (failure) =>
          current && setListMessage(reportFailure(failure, { path: "customRelay.models" })),
      )
      .finally(() => current && setLoading(false));
    return () => void (current = false);
  }, [relay.id]);

  async function run() {
    setRunning(true);
    setResult(null);
    setError(null);
    try {
      setResult(await customRelayApi.test(relay.id, model.trim()));
    } catch (failure) {
      setError(reportFailure(failure, { path: "customRelay.test" }));
    } finally {
      setRunning(false);
    }
  }

  return (
    <ModalDialog
      width="medium"
      title={t("customRelay.testDialogTitle")}
      dismissDisabled={running}
      onClose={onClose}
      actions={
        <>
          <Button variant="outline" disabled={running} onClick={onClose}>
            {t("customRelay.testClose")}
          </Button>
          <Button busy={running} disabled={running || loading || !model.trim()} onClick={run}>
            {running ? t("customRelay.testRunning") : t("customRelay.testStart")}
          </Button>
        </>
      }
    >
      <div className="space-y-4">
        <p className="truncate" title={relay.baseUrl}>
          <span className="font-medium">{relayLabel(relay)}</span>{" "}
          <span className="font-mono text-xs text-muted-foreground">{relay.baseUrl}</span>
        </p>
        <Field label={t("customRelay.testModelLabel")} error={listMessage}>
          {loading ? (
            <p className="flex items-center gap-2 text-sm text-muted-foreground">
              <Spinner /> {t("customRelay.testModelsLoading")}
            </p>
          ) : models.length > 0 ? (
            <Select
              aria-label={t("customRelay.testModelLabel")}
              value={model}
              options={models.map((name) => ({ value: name, label: name }))}
              onChange={setModel}
            />
          ) : (
            <Input
              value={model}
              placeholder="gpt-5.2"
              onChange={(event) => setModel(event.target.value)}
            />
          )}
        </Field>
        {(result || error) && (
          <div role="status" className="space-y-2 text-sm">
            <p className={result?.ok ? "text-success" : "text-destructive"}>
              {error ??
                (result?.ok
                  ? `${t("customRelay.testOk")} · ${result.latencyMs}ms · ${t("customRelay.testModel")} ${result.model}`
                  : result?.message)}
            </p>
            {result && <TestDetails result={result} />}
          </div>
        )}
      </div>
    </ModalDialog>
  );
}

function TestDetails({ result }: { result: RelayTestResult }) {
  const { t } = useI18n();
  const sent = result.imageTest
    ? t("customRelay.testSentImage")
    : `${t("customRelay.testSent")}“ping”`;
  let reply = null;
  if (result.ok && result.imageTest) {
    reply = result.replyImage ? (
      <>
        <p>{t("customRelay.testReplyImage")}</p>
        {result.replyImageData && <img src={result.replyImageData} alt="" className="max-h-32" />}
      </>
    ) : (
      <p>{t("customRelay.testReplyNoImage")}</p>
    );
  } else if (result.ok) {
    reply =
      result.replyImage && !result.replyText ? (
        <p>{t("customRelay.testReplyImage")}</p>
      ) : result.replyText ? (
        <p className="max-h-32 overflow-auto whitespace-pre-wrap">
          {t("customRelay.testReply")}“{result.replyText}”
        </p>
      ) : (
        <p>{t("customRelay.testReplyEmpty")}</p>
      );
  } else if (result.upstreamError) {
    reply = (
      <p>
        {t("customRelay.testUpstreamSaid")}
        {result.upstreamError}
      </p>
    );
  }
  return (
    <div className="space-y-1 text-xs text-muted-foreground">
      <p>{sent}</p>
      {reply}
    </div>
  );
}
