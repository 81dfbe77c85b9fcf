import { useQueryClient } from "@tanstack/react-query";
import { FolderOpen, RefreshCw, Settings2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import {
  Button,
  Card,
  Checkbox,
  ConfirmDialog,
  FeatureHeader,
  FeaturePage,
  LoadingLine,
  Notice,
  ReadFailedNotice,
} from "@/controls";
import { dialogs, product } from "@/frame/bridge";
import { openExternalUrl } from "@/frame/externalUrl";
import { useFeatureDraft } from "@/frame/navigation";
import { reportFailure } from "@/frame/service/reports";
import type { RelaySummary } from "../relays/commands";
import { customRelayApi } from "../relays/commands";
import { defaultModelsStore, useDefaultModels } from "../relays/defaultModels";
import { reasoningMapFor } from "../relays/reasoning";
import { relayLabel } from "../relays/relay";
import { RelayConsentDialog } from "../relays/RelayConsentDialog";
import { hasRelayConsent, injectionOf, recordRelayConsent } from "../relays/settings";
import { relayKeyOf } from "../relays/relay";
import { type WorkBuddyStatus, workbuddyApi } from "./commands";
import { appliedProviders, canApply, candidatesOf, isChanged } from "./rules";
import { useI18n } from "./texts";

export function WorkBuddyPage({ manageProviders }: { manageProviders(): void }) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const [status, setStatus] = useState<WorkBuddyStatus | null>(null);
  const [summary, setSummary] = useState<RelaySummary | null>(null);
  const [selected, setSelected] = useState<string[]>([]);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [removing, setRemoving] = useState(false);
  const [consentFor, setConsentFor] = useState<string | null>(null);
  const generation = useRef(0);
  const mounted = useRef(true);
  const defaults = useDefaultModels();

  // A page that is shown again (as React's checks do at once) is mounted again.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  async function load(directory?: string, keepSelection = false) {
    const mine = ++generation.current;
    setLoading(true);
    setError(null);
    try {
      const [nextStatus, nextSummary] = await Promise.all([
        workbuddyApi.status(directory),
        customRelayApi.read(),
      ]);
      if (!mounted.current || mine !== generation.current) return;
      setStatus(nextStatus);
      setSummary(nextSummary);
      if (!keepSelection) setSelected(appliedProviders(nextStatus));
      setNotice(keepSelection ? t("workbuddy.redetected") : null);
    } catch (failure) {
      if (mounted.current && mine === generation.current) {
        setError(reportFailure(failure, { path: "workbuddy.status" }));
      }
    } finally {
      if (mounted.current && mine === generation.current) setLoading(false);
    }
  }

  useEffect(() => {
    void load();
    void defaultModelsStore.load();
    // Loads once, when the page opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const candidates = useMemo(
    () =>
      candidatesOf({
        services: summary?.services ?? [],
        defaultModels: defaults.models,
        status,
        injectionOf,
        reasoningOf: (service, models) =>
          reasoningMapFor(service.baseUrl, models, injectionOf(relayKeyOf(service)).modelReasoning),
      }),
    [summary, defaults.models, status],
  );
  const chosen = candidates.filter((candidate) => selected.includes(candidate.id));
  const selectedModels = chosen.flatMap((candidate) => candidate.models);
  const missing = selected.filter((id) => !candidates.some((candidate) => candidate.id === id));
  const someUnavailable = chosen.some((candidate) => candidate.unavailable);
  const changed = isChanged(selected, selectedModels, status);
  useFeatureDraft(changed, busy);

  const applyEnabled = canApply({
    busy,
    status,
    someSelectedUnavailable: someUnavailable,
    loadingModels: defaults.loading,
    missing: missing.length,
    modelCount: selectedModels.length,
    changed,
  });

  async function apply() {
    if (!status) return;
    const needsConsent = chosen.find(
      (candidate) =>
        !candidate.builtIn && !hasRelayConsent(candidate.id, candidate.service.baseUrl),
    );
    if (needsConsent) return setConsentFor(needsConsent.id);
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      const next = await workbuddyApi.apply(status, selectedModels);
      setStatus(next);
      setSelected(appliedProviders(next));
      setNotice(t(next.pending ? "workbuddy.pending" : "workbuddy.applied"));
      void queryClient.invalidateQueries({ queryKey: ["workbuddy-status"] });
    } catch (failure) {
      setError(reportFailure(failure, { path: "workbuddy.apply" }));
    } finally {
      setBusy(false);
    }
  }

  async function remove() {
    if (!status) return;
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      const { retainedCount } = await workbuddyApi.remove(status);
      setRemoving(false);
      await load(status.directory);
      setNotice(
        retainedCount > 0
          ? t("workbuddy.removedWithChanges", { count: retainedCount })
          : t("workbuddy.removed"),
      );
    } catch (failure) {
      setError(reportFailure(failure, { path: "workbuddy.remove" }));
    } finally {
      setBusy(false);
    }
  }

  async function chooseDirectory() {
    try {
      const folder = await dialogs.chooseFolder({ title: t("workbuddy.chooseDirectory") });
      if (folder) await load(folder);
    } catch (failure) {
      setError(reportFailure(failure, { path: "workbuddy.directory" }));
    }
  }

  const toggle = (id: string, on: boolean) => {
    setSelected((current) => (on ? [...current, id] : current.filter((other) => other !== id)));
    setNotice(null);
  };

  const somethingApplied =
    !!status && (status.appliedCount > 0 || status.pending || status.conflictCount > 0);
  const consentCandidate = candidates.find((candidate) => candidate.id === consentFor);

  return (
    <FeaturePage>
      <FeatureHeader
        title={t("workbuddy.title")}
        description={t("workbuddy.desc")}
        actions={
          <Button variant="outline" icon={Settings2} disabled={busy} onClick={manageProviders}>
            {t("workbuddy.manage")}
          </Button>
        }
      />
      {loading && <LoadingLine text={t("workbuddy.loading")} />}
      {!status || !summary ? (
        !loading && (
          <ReadFailedNotice
            message={error ?? undefined}
            onRetry={() => void load(status?.directory)}
          />
        )
      ) : (
        <>
          <Card>
            <div className="flex flex-wrap items-start justify-between gap-3">
              <div>
                <p className="font-medium">
                  {status.installed
                    ? t("workbuddy.installed", { version: status.version ?? "" })
                    : t("workbuddy.notInstalled")}
                </p>
                <p className="text-xs text-muted-foreground">
                  {status.appliedCount > 0
                    ? t(status.running ? "workbuddy.running" : "workbuddy.stopped", {
                        count: status.appliedCount,
                      })
                    : t("workbuddy.notApplied")}
                </p>
              </div>
              <div className="flex gap-2">
                {!status.installed && product.workBuddy.downloadUrl && (
                  <Button
                    variant="outline"
                    size="small"
                    onClick={() => void openExternalUrl(product.workBuddy.downloadUrl)}
                  >
                    {t("workbuddy.download")}
                  </Button>
                )}
                <Button
                  variant="outline"
                  size="small"
                  icon={RefreshCw}
                  disabled={busy}
                  onClick={() => {
                    void load(status.directory, changed);
                    void defaultModelsStore.load(true);
                  }}
                >
                  {t("workbuddy.detect")}
                </Button>
              </div>
            </div>
            <div className="flex items-center gap-2 rounded-lg bg-muted/60 px-3 py-2 text-xs">
              <span className="min-w-0 flex-1 truncate font-mono" title={status.directory}>
                {status.directory}
              </span>
              <Button
                variant="ghost"
                size="small"
                icon={FolderOpen}
                disabled={busy || changed || somethingApplied}
                onClick={() => void chooseDirectory()}
              >
                {t("workbuddy.chooseDirectory")}
              </Button>
            </div>
            <p className="text-xs text-muted-foreground">{t("workbuddy.directoryHint")}</p>
          </Card>

          <p className="text-xs text-muted-foreground">{t("workbuddy.serviceHint")}</p>
          {status.foreignOwner && <Notice>{t("workbuddy.foreignOwner")}</Notice>}
          {status.pending && <Notice tone="neutral">{t("workbuddy.pending")}</Notice>}
          {status.conflictCount > 0 && <Notice>{t("workbuddy.conflict")}</Notice>}

          <Card title={t("workbuddy.providers")} description={t("workbuddy.protocolHint")}>
            <ul className="space-y-2">
              {candidates.map((candidate) => {
                const isSelected = selected.includes(candidate.id);
                return (
                  <li
                    key={candidate.id}
                    data-provider={candidate.id}
                    className="rounded-lg border px-3 py-2.5"
                  >
                    <Checkbox
                      checked={isSelected}
                      disabled={
                        busy || status.foreignOwner || (!!candidate.unavailable && !isSelected)
                      }
                      onChange={(on) => toggle(candidate.id, on)}
                    >
                      <span className="font-medium">
                        {candidate.builtIn ? candidate.service.name : relayLabel(candidate.service)}
                      </span>
                      {!candidate.unavailable && (
                        <span className="ml-2 text-xs text-muted-foreground">
                          {t("workbuddy.modelCount", { count: candidate.models.length })}
                        </span>
                      )}
                    </Checkbox>
                    <p className="ml-6 mt-0.5 truncate text-xs text-muted-foreground">
                      {candidate.builtIn ? t("workbuddy.builtInHint") : candidate.service.baseUrl}
                    </p>
                    {candidate.unavailable && (
                      <p className="ml-6 mt-0.5 text-xs text-warning">
                        {t(`workbuddy.${candidate.unavailable}`)}
                      </p>
                    )}
                  </li>
                );
              })}
            </ul>
            {missing.length > 0 && (
              <Notice
                tone="warning"
                action={
                  <Button
                    variant="outline"
                    size="small"
                    onClick={() =>
                      setSelected((current) => current.filter((id) => !missing.includes(id)))
                    }
                  >
                    {t("workbuddy.exclude")}
                  </Button>
                }
              >
                {t("workbuddy.missing")}
              </Notice>
            )}
          </Card>

          {error && !removing && <Notice>{error}</Notice>}
          {notice && <Notice tone="success">{notice}</Notice>}

          <div className="flex flex-wrap items-center gap-3">
            <div className="min-w-0 flex-1 text-xs text-muted-foreground">
              <p>
                {t("workbuddy.selected", {
                  count: chosen.length,
                  models: selectedModels.length,
                })}
              </p>
              <p>{t("workbuddy.menuHint")}</p>
            </div>
            {(status.models.length > 0 || somethingApplied) && (
              <Button
                variant="outline"
                disabled={busy || status.foreignOwner}
                onClick={() => setRemoving(true)}
              >
                {t("workbuddy.remove")}
              </Button>
            )}
            <Button busy={busy && !removing} disabled={!applyEnabled} onClick={() => void apply()}>
              {t("workbuddy.apply")}
            </Button>
          </div>
        </>
      )}

      {removing && status && (
        <ConfirmDialog
          title={t("workbuddy.remove")}
          description={t("workbuddy.removeFacts", { count: status.appliedCount })}
          confirmLabel={t("workbuddy.removeConfirm")}
          destructive
          busy={busy}
          error={error}
          onConfirm={() => void remove()}
          onClose={() => setRemoving(false)}
        >
          <p className="text-sm text-muted-foreground">{t("workbuddy.removePreserve")}</p>
        </ConfirmDialog>
      )}
      {consentCandidate && (
        <RelayConsentDialog
          name={relayLabel(consentCandidate.service)}
          baseUrl={consentCandidate.service.baseUrl}
          title={t("workbuddy.consentTitle")}
          description={t("workbuddy.consentBody")}
          confirmLabel={t("workbuddy.apply")}
          onConfirm={() => {
            recordRelayConsent(consentCandidate.id, consentCandidate.service.baseUrl);
            setConsentFor(null);
            void apply();
          }}
          onClose={() => setConsentFor(null)}
        />
      )}
    </FeaturePage>
  );
}
