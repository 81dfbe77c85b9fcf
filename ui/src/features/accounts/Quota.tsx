import { useIsMutating, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { RefreshCw } from "lucide-react";
import { useState } from "react";
import { Button, ConfirmDialog, IconButton, Meter, Tooltip } from "@/controls";
import { reportFailure } from "@/frame/service";
import { sessionUserId } from "@/frame/session";
import {
  type ProviderAccountSession,
  providerAccountSession,
  type QuotaSnapshot,
} from "./commands";
import {
  expirationsOf,
  fullTime,
  isExhausted,
  resetState,
  shortTime,
  windowDuration,
  windowRemaining,
} from "./quotaRules";
import { translate, useI18n } from "./texts";

const quotaKey = (serviceId: string) => ["provider-oauth-quota", sessionUserId(), serviceId];
const resetKey = (serviceId: string) => ["provider-oauth-reset", sessionUserId(), serviceId];
const failureText = (error: unknown) => reportFailure(error, { path: "oauth.quota" });

/** One account's quota, shared by every view of that relay. */
function useQuota(serviceId: string, autoRefresh = true) {
  const owner = sessionUserId();
  return useQuery({
    queryKey: quotaKey(serviceId),
    queryFn: () => {
      if (sessionUserId() !== owner) throw translate("oauth.userChanged");
      return providerAccountSession().quota(serviceId, true);
    },
    enabled: autoRefresh && !!owner,
    staleTime: 30_000,
    gcTime: 0,
    retry: false,
    networkMode: "always",
    refetchInterval: autoRefresh ? 60_000 : false,
  });
}

/** For a relay whose account has just signed in again: what its views show belongs to the sign-in
 * before, so they ask again now rather than at their next round. */
export function useQuotaRenewed(): (serviceId: string) => void {
  const client = useQueryClient();
  return (serviceId) => void client.invalidateQueries({ queryKey: quotaKey(serviceId) });
}

/** The main windows, in the row of the relay's list. */
export function QuotaLine({ serviceId, disabled }: { serviceId: string; disabled?: boolean }) {
  const { t } = useI18n();
  const quota = useQuota(serviceId);
  const snapshot = quota.data;
  const main = snapshot?.windows.filter((window) => window.id.startsWith("main:")) ?? [];
  return (
    <span className="flex flex-wrap items-center gap-x-2 text-xs text-muted-foreground">
      <span>
        {t("oauth.loginMethod")}
        {snapshot?.plan ? ` · ${snapshot.plan}` : ""}
      </span>
      <IconButton
        icon={RefreshCw}
        label={t("oauth.quota.refresh")}
        disabled={disabled || quota.isFetching}
        onClick={() => quota.refetch()}
      />
      {main.map((window) => (
        <Tooltip
          key={window.id}
          text={[
            snapshot && t("oauth.quota.updated", { time: shortTime(snapshot.fetchedAt) }),
            window.resetAt && t("oauth.quota.recovers", { time: shortTime(window.resetAt) }),
          ]
            .filter(Boolean)
            .join("\n")}
        >
          <span tabIndex={0} className={isExhausted(window) ? "text-destructive" : undefined}>
            {windowDuration(window)} · {windowRemaining(window)}
          </span>
        </Tooltip>
      ))}
      {main.length === 0 && (
        <span>
          {quota.isPending && quota.isFetching
            ? t("oauth.quota.loading")
            : t("oauth.quota.unknown")}
        </span>
      )}
      {quota.isError && (
        <Tooltip text={failureText(quota.error)}>
          <span tabIndex={0} className="text-destructive">
            {snapshot ? t("oauth.quota.stale") : t("oauth.quota.failed")}
          </span>
        </Tooltip>
      )}
      <ResetControls serviceId={serviceId} disabled={disabled} />
    </span>
  );
}

/** Every window, the credits and the reset cards, in the relay's editor. */
export function QuotaPanel({ serviceId, disabled }: { serviceId: string; disabled?: boolean }) {
  const { t } = useI18n();
  const quota = useQuota(serviceId);
  const snapshot = quota.data;
  return (
    <section className="space-y-3 rounded-lg border p-4">
      <div className="flex items-center justify-between">
        <p className="font-medium">
          {t("oauth.quota.title")}
          {snapshot?.plan ? ` · ${snapshot.plan}` : ""}
        </p>
        <Button
          variant="outline"
          size="small"
          icon={RefreshCw}
          busy={quota.isFetching}
          disabled={disabled || quota.isFetching}
          onClick={() => quota.refetch()}
        >
          {t("oauth.quota.refresh")}
        </Button>
      </div>
      {quota.isError && (
        <p className="text-xs text-destructive">
          {snapshot ? `${t("oauth.quota.stale")} · ` : ""}
          {failureText(quota.error)}
        </p>
      )}
      {!snapshot ? (
        <p className="text-sm text-muted-foreground">
          {quota.isFetching ? t("oauth.quota.loading") : t("oauth.quota.unknown")}
        </p>
      ) : (
        <>
          {snapshot.windows.length === 0 && (
            <p className="text-sm text-muted-foreground">{t("oauth.quota.noWindows")}</p>
          )}
          {snapshot.windows.map((window) => (
            <div key={window.id} className="space-y-1">
              <div className="flex justify-between text-sm">
                <span>
                  {/* Without a length the duration would only be the name once more. */}
                  {window.seconds === null
                    ? window.name
                    : `${window.name} · ${windowDuration(window)}`}
                </span>
                <span
                  className={isExhausted(window) ? "text-destructive tabular-nums" : "tabular-nums"}
                >
                  {windowRemaining(window)}
                </span>
              </div>
              {window.remainingPercent !== null && (
                <Meter
                  percent={window.remainingPercent}
                  tone={isExhausted(window) ? "error" : "primary"}
                  aria-label={window.name}
                />
              )}
              {window.resetAt && (
                <p className="text-xs text-muted-foreground">
                  {t("oauth.quota.recovers", { time: shortTime(window.resetAt) })}
                </p>
              )}
            </div>
          ))}
          <p className="text-sm">
            {t("oauth.quota.credits")} ·{" "}
            {snapshot.unlimitedCredits
              ? t("oauth.quota.unlimited")
              : (snapshot.creditBalance ?? t("oauth.quota.unknown"))}
          </p>
          <ResetControls serviceId={serviceId} disabled={disabled} inline />
          <p className="text-xs text-muted-foreground">
            {t("oauth.quota.updated", { time: shortTime(snapshot.fetchedAt) })}
          </p>
        </>
      )}
    </section>
  );
}

/** The card count, and spending one card after a confirmation: inline in the editor's panel, which
 * is itself in a dialog, else in a dialog of its own. */
function ResetControls({
  serviceId,
  disabled,
  inline,
}: {
  serviceId: string;
  disabled?: boolean;
  inline?: boolean;
}) {
  const { t } = useI18n();
  const client = useQueryClient();
  const quota = useQuota(serviceId, false);
  const [confirming, setConfirming] = useState<{
    label: string;
    session: ProviderAccountSession;
  } | null>(null);
  const [preparing, setPreparing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [showExpiries, setShowExpiries] = useState(false);
  const running = useIsMutating({ mutationKey: resetKey(serviceId) }) > 0;
  const state = resetState(quota.data, quota.isError);
  const busy = !!disabled || preparing || running || quota.isFetching;

  const setSnapshot = async (change: (snapshot: QuotaSnapshot) => QuotaSnapshot) => {
    await client.cancelQueries({ queryKey: quotaKey(serviceId) });
    client.setQueryData<QuotaSnapshot>(quotaKey(serviceId), (old) => old && change(old));
  };

  const reset = useMutation({
    mutationKey: resetKey(serviceId),
    retry: false,
    networkMode: "always",
    mutationFn: async ({
      requestId,
      session,
    }: {
      requestId: string;
      session: ProviderAccountSession;
    }) => {
      await setSnapshot((old) => ({ ...old, pendingResetId: requestId }));
      const answer = await session.resetQuota(serviceId, requestId);
      if (answer.snapshot) await setSnapshot(() => answer.snapshot as QuotaSnapshot);
      if (answer.applied) await setSnapshot((old) => ({ ...old, pendingResetId: null }));
      return answer;
    },
  });

  async function prepare() {
    if (busy || !state.canUse) return;
    setPreparing(true);
    setError(null);
    reset.reset();
    try {
      const session = providerAccountSession();
      const [status, refetched] = await Promise.all([session.status(serviceId), quota.refetch()]);
      if (!session.isCurrent()) return;
      if (status.needsLogin) return setError(t("oauth.needsLogin"));
      const cached = client.getQueryData<QuotaSnapshot>(quotaKey(serviceId));
      if (refetched.isError && !cached?.pendingResetId)
        return setError(failureText(refetched.error));
      setConfirming({ label: status.label, session });
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setPreparing(false);
    }
  }

  function confirm() {
    if (busy || !state.canUse || reset.isPending || !confirming) return;
    // The user who confirmed spends the card: a sign-in since then makes the session refuse.
    reset.mutate({ requestId: state.pending ?? crypto.randomUUID(), session: confirming.session });
  }

  const expirations = expirationsOf(quota.data);
  const expiry = expirations[0] ?? null;
  const confirmLabel = state.pending
    ? t("oauth.quota.checkReset")
    : t("oauth.quota.cardUseConfirm");
  const cancelLabel = reset.isSuccess ? t("common.close") : t("oauth.quota.cancel");
  const resetError = reset.isError ? failureText(reset.error) : null;
  const confirmation = (label: string) => (
    <>
      <p className="font-medium">{label}</p>
      {reset.isSuccess ? (
        <p>{reset.data.message ?? t("oauth.quota.resetDone")}</p>
      ) : (
        <>
          <p>
            {state.pending
              ? t("oauth.quota.confirmPending")
              : t("oauth.quota.cardConfirm", { n: state.usable ?? t("oauth.quota.unknown") })}
          </p>
          {expiry && (
            <p className="text-xs">{t("oauth.quota.expires", { time: shortTime(expiry) })}</p>
          )}
          {!state.canUse && <p className="text-destructive">{t("oauth.quota.noCards")}</p>}
        </>
      )}
    </>
  );
  return (
    <span className="inline-flex flex-wrap items-center gap-2">
      <Tooltip text={t("oauth.quota.queryCards")}>
        <Button variant="ghost" size="small" disabled={busy} onClick={() => quota.refetch()}>
          {state.cards === null
            ? t("oauth.quota.cardsUnknown")
            : t("oauth.quota.cardCount", { n: state.cards })}
        </Button>
      </Tooltip>
      <Tooltip text={state.canUse ? t("oauth.quota.cardPurpose") : t("oauth.quota.noCards")}>
        <Button variant="outline" size="small" disabled={busy || !state.canUse} onClick={prepare}>
          {state.pending ? t("oauth.quota.checkReset") : t("oauth.quota.useCard")}
        </Button>
      </Tooltip>
      {quota.data?.resets.error ? (
        <span className="text-xs text-destructive">{quota.data.resets.error}</span>
      ) : (
        expirations.length > 0 && (
          <span className="inline-flex items-center gap-1 text-xs text-muted-foreground">
            <Tooltip text={fullTime(expirations[0] as number)}>
              <span tabIndex={0}>
                {t("oauth.quota.cardExpires", { time: shortTime(expirations[0] as number) })}
              </span>
            </Tooltip>
            {expirations.length > 1 && (
              <Button
                variant="ghost"
                size="small"
                aria-label={t("oauth.quota.cardDetails")}
                aria-expanded={showExpiries}
                onClick={() => setShowExpiries(!showExpiries)}
              >
                +{expirations.length - 1}
              </Button>
            )}
            {showExpiries && (
              <span className="flex flex-col">
                {expirations.map((expiry, index) => (
                  <span key={`${expiry}-${index}`} title={fullTime(expiry)}>
                    {t("oauth.quota.cardExpires", { time: shortTime(expiry) })}
                  </span>
                ))}
              </span>
            )}
          </span>
        )
      )}
      {error && <span className="text-xs text-destructive">{error}</span>}
      {confirming && !inline && (
        <ConfirmDialog
          title={t("oauth.quota.cardUseConfirm")}
          confirmLabel={confirmLabel}
          cancelLabel={cancelLabel}
          confirmDisabled={busy || !state.canUse}
          confirmHidden={reset.isSuccess}
          busy={running}
          error={resetError}
          onConfirm={confirm}
          onClose={() => setConfirming(null)}
        >
          {confirmation(confirming.label)}
        </ConfirmDialog>
      )}
      {confirming && inline && (
        <div
          role="alert"
          // It opens below the panel's foot, which may lie under the editor's fold.
          ref={(node) => node?.scrollIntoView?.({ block: "nearest" })}
          className="w-full space-y-2 rounded-lg border border-warning/40 p-3 text-sm"
        >
          {confirmation(confirming.label)}
          {resetError && <p className="text-destructive">{resetError}</p>}
          <div className="flex justify-end gap-2">
            <Button
              variant="outline"
              size="small"
              disabled={running}
              onClick={() => setConfirming(null)}
            >
              {cancelLabel}
            </Button>
            {!reset.isSuccess && (
              <Button
                size="small"
                busy={running}
                disabled={busy || !state.canUse}
                onClick={confirm}
              >
                {confirmLabel}
              </Button>
            )}
          </div>
        </div>
      )}
    </span>
  );
}
