import { Check, Menu as MenuIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button, cn, Spinner } from "@/controls";
import { markRestartNeeded } from "@/features/codex/restartNotice";
import { isCancellation, operationGuard } from "@/frame/operations";
import { reportFailure } from "@/frame/service";
import { useAccountOverview } from "@/frame/service/queries";
import { refreshCatalogIfDue, syncCodexCatalog } from "./catalogSync";
import { defaultModelsStore, useDefaultModels } from "./defaultModels";
import { InjectionDemo } from "./InjectionDemo";
import { defaultModelsProblem, type InjectAccess, injectAccess, totals } from "./injectionRules";
import type { RelayService } from "./relay";
import {
  readRelayMode,
  readRelaySource,
  type RelayMode,
  setRelayMode,
  useRelaySetting,
  useSelection,
} from "./settings";
import { useI18n } from "./texts";

const MANY_MODELS = 25;

/** Whether the service lets inject mode be chosen now, read afresh when asked. */
function useInjectAccess() {
  const overview = useAccountOverview();
  const access = injectAccess(overview.data, {
    loading: overview.isLoading,
    failed: overview.isError && !overview.data,
  });
  async function recheck(): Promise<InjectAccess> {
    const fresh = await overview.refetch();
    return fresh.isError
      ? "unavailable"
      : injectAccess(fresh.data, { loading: false, failed: false });
  }
  return { access, recheck };
}

interface InjectionProps {
  relays: RelayService[];
  busy: boolean;
  serviceActive: boolean;
  chooseBuiltIn(): Promise<boolean>;
  /** Where a space without a plan or credit gets one; absent for those who may not buy for it. */
  getPlan?: () => void;
  topUp?: () => void;
  /** Told when an action starts and ends: the page's rows wait for it. */
  onRunning(running: boolean): void;
}

/** Tells the page whether an action of this part runs. */
function useReportRunning(running: boolean, onRunning: (running: boolean) => void) {
  const report = useRef(onRunning);
  report.current = onRunning;
  useEffect(() => {
    report.current(running);
    return () => report.current(false);
  }, [running]);
}

/** Where the user switches providers: here, or in Codex's model menu. */
export function InjectionPanel({
  busy,
  serviceActive,
  chooseBuiltIn,
  getPlan,
  topUp,
  onRunning,
}: InjectionProps) {
  const { t } = useI18n();
  const mode = useRelaySetting(readRelayMode);
  const { access, recheck } = useInjectAccess();
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const [showDemo, setShowDemo] = useState(false);
  const disabled = busy || running;
  useReportRunning(running, onRunning);
  const refusal = (state: InjectAccess) =>
    state === "required" ? t("catalogInject.accessRequired") : t("catalogInject.accessUnavailable");

  async function switchMode(target: RelayMode) {
    if (target === readRelayMode()) return;
    setError(null);
    setDone(null);
    setRunning(true);
    const token = operationGuard.capture();
    try {
      if (target === "exclusive") {
        setRelayMode("exclusive");
        try {
          if (serviceActive) {
            await syncCodexCatalog(token);
            markRestartNeeded();
          }
        } catch (failure) {
          if (isCancellation(failure)) return;
          setRelayMode("inject");
          throw failure;
        }
        setDone(
          serviceActive
            ? t("catalogInject.switchedExclusive")
            : t("catalogInject.switchedExclusiveWhileStopped"),
        );
        return;
      }
      const state = await recheck();
      if (state !== "eligible") return setError(refusal(state));
      if (readRelaySource() === "custom" && !(await chooseBuiltIn())) {
        return setError(t("catalogInject.switchBackFailed"));
      }
      setRelayMode("inject");
      setDone(t("catalogInject.switchedInject"));
    } catch (failure) {
      const path = target === "exclusive" ? "customRelay.catalog" : "customRelay.use";
      setError(reportFailure(failure, { path }));
    } finally {
      setRunning(false);
    }
  }

  async function refreshAccess() {
    setError(null);
    setRunning(true);
    try {
      await recheck();
    } finally {
      setRunning(false);
    }
  }

  const modes: [RelayMode, string, string][] = [
    ["exclusive", t("catalogInject.modeExclusive"), t("catalogInject.modeExclusiveHint")],
    ["inject", t("catalogInject.modeInject"), t("catalogInject.modeInjectHint")],
  ];
  return (
    <section className="space-y-3 rounded-lg border bg-card p-4">
      <div className="flex items-center gap-2">
        <MenuIcon />
        <div>
          <p className="font-medium">{t("catalogInject.title")}</p>
          <p className="text-xs text-muted-foreground">{t("catalogInject.subtitle")}</p>
        </div>
      </div>
      <div className="grid grid-cols-2 gap-2">
        {modes.map(([value, label, hint]) => {
          const button = (
            <button
              key={value}
              type="button"
              aria-pressed={mode === value}
              disabled={disabled || (value === "inject" && access !== "eligible")}
              onClick={() => void switchMode(value)}
              className={cn(
                "rounded-lg border p-3 text-left disabled:opacity-50",
                mode === value && "border-primary",
              )}
            >
              <span className="flex items-center gap-1 font-medium">
                {mode === value && <Check className="text-primary" />}
                {label}
              </span>
              <span className="text-xs text-muted-foreground">{hint}</span>
            </button>
          );
          return value === "inject" ? (
            <div
              key={value}
              className="relative grid"
              onPointerEnter={() => setShowDemo(true)}
              onPointerLeave={() => setShowDemo(false)}
            >
              {button}
              {showDemo && (
                <div className="floating absolute right-0 top-full z-20 mt-2 p-3" aria-hidden>
                  <InjectionDemo />
                </div>
              )}
            </div>
          ) : (
            button
          );
        })}
      </div>
      <p className="text-xs text-muted-foreground">{t("catalogInject.toolFallbackHint")}</p>
      {(mode === "inject" || access === "required" || access === "unavailable") && (
        <p className="text-xs text-muted-foreground">{t("catalogInject.accessRequirement")}</p>
      )}
      {access === "checking" && (
        <p className="flex items-center gap-2 text-xs text-muted-foreground">
          <Spinner /> {t("catalogInject.accessChecking")}
        </p>
      )}
      {access === "unavailable" && (
        <p className="flex items-center gap-2 text-xs text-warning">
          {t("catalogInject.accessUnavailable")}
          <Button
            variant="ghost"
            size="small"
            disabled={disabled}
            onClick={() => void refreshAccess()}
          >
            {t("catalogInject.accessRetry")}
          </Button>
        </p>
      )}
      {access === "required" && (
        <div className="flex flex-wrap items-center gap-2 text-xs text-warning">
          <p>
            {getPlan || topUp
              ? t("catalogInject.accessRequired")
              : t("catalogInject.accessRequiredManaged")}
          </p>
          {getPlan && (
            <Button variant="outline" size="small" onClick={getPlan}>
              {t("catalogInject.accessGetPlan")}
            </Button>
          )}
          {topUp && (
            <Button variant="outline" size="small" onClick={topUp}>
              {t("catalogInject.accessTopUp")}
            </Button>
          )}
        </div>
      )}
      {error && <p className="text-sm text-destructive">{error}</p>}
      {done && <p className="text-sm text-success">{done}</p>}
    </section>
  );
}

/** Writes the chosen relays' models into Codex's model menu. */
export function ApplyBar({
  relays,
  busy,
  serviceActive,
  onRunning,
}: Omit<InjectionProps, "chooseBuiltIn">) {
  const { t } = useI18n();
  const selection = useSelection();
  const defaults = useDefaultModels();
  const { access, recheck } = useInjectAccess();
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const total = totals(relays, selection, defaults.models);
  const disabled = busy || running;
  useReportRunning(running, onRunning);

  useEffect(() => void defaultModelsStore.load(), []);
  useEffect(() => setDone(null), [selection, defaults.models]);

  async function apply() {
    setRunning(true);
    setError(null);
    setDone(null);
    const token = operationGuard.capture();
    try {
      const state = await recheck();
      if (state !== "eligible") {
        return setError(
          state === "required"
            ? t("catalogInject.accessRequired")
            : t("catalogInject.accessUnavailable"),
        );
      }
      await defaultModelsStore.load();
      if (total.relays.length === 0) return setError(t("catalogInject.emptyError"));
      if (!serviceActive) return setDone(t("catalogInject.savedWhileStopped"));
      const outcome = await syncCodexCatalog(token);
      if (!outcome) return setError(t("catalogInject.emptyError"));
      markRestartNeeded();
      setDone(t("catalogInject.applied", { n: outcome.injected }));
    } catch (failure) {
      if (!isCancellation(failure))
        setError(reportFailure(failure, { path: "customRelay.catalog" }));
    } finally {
      setRunning(false);
    }
  }

  if (relays.length === 0) {
    return <p className="text-sm text-muted-foreground">{t("catalogInject.noServices")}</p>;
  }
  const problem = defaultModelsProblem(defaults, serviceActive);
  const defaultsError = problem && t(problem);

  /** Fetches the service's models again and, while the service runs, writes the menu anew. */
  async function retryModels() {
    setRunning(true);
    try {
      if (!serviceActive) return void (await defaultModelsStore.load(true));
      const outcome = await refreshCatalogIfDue(operationGuard.capture(), true);
      if (outcome) {
        markRestartNeeded();
        setDone(t("catalogInject.applied", { n: outcome.injected }));
      }
    } catch (failure) {
      if (!isCancellation(failure)) reportFailure(failure, { path: "catalog.retry" });
    } finally {
      setRunning(false);
    }
  }
  return (
    <section className="space-y-2">
      {defaultsError && (
        <p className="flex items-center gap-2 text-xs text-warning">
          {defaultsError}
          <Button
            variant="ghost"
            size="small"
            disabled={disabled || defaults.loading}
            onClick={() => void retryModels()}
          >
            {t("catalogInject.retry")}
          </Button>
        </p>
      )}
      {total.models > MANY_MODELS && (
        <p className="text-xs text-warning">{t("catalogInject.manyHint", { n: total.models })}</p>
      )}
      <div className="flex items-center gap-3">
        <Button
          busy={running}
          disabled={disabled || access !== "eligible" || total.relays.length === 0}
          onClick={apply}
        >
          {t("catalogInject.apply")}
        </Button>
        <span className="text-xs text-muted-foreground">
          {total.exact
            ? t("catalogInject.total", { providers: total.relays.length, models: total.models })
            : t("catalogInject.totalProviders", { providers: total.relays.length })}
        </span>
      </div>
      {total.relays.length > 0 && (
        <p className="text-xs text-muted-foreground">{t("catalogInject.disclaimer")}</p>
      )}
      {done && <p className="text-sm text-success">{done}</p>}
      {error && <p className="text-sm text-destructive">{error}</p>}
    </section>
  );
}
