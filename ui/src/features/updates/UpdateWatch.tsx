import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { useStore } from "zustand";
import { Button, cn, Logo, Meter, ModalDialog, Spinner } from "@/controls";
import { tray } from "@/features/tray/commands";
import { product } from "@/frame/bridge";
import { useAuth } from "@/frame/session";
import { updatesApi } from "./commands";
import { useI18n } from "./texts";
import {
  apply,
  BACKGROUND_INTERVAL_MS,
  checkNow,
  closeConfirmation,
  followProgress,
  installConfirmed,
  releaseNotes,
  resetThrottle,
  sameUpdate,
  updateStore,
} from "./update";

export const useUpdate = <T,>(pick: (state: ReturnType<typeof updateStore.getState>) => T) =>
  useStore(updateStore, pick);

/** Asks the feed in the background, mirrors the offer in the tray, and follows the download. */
function useBackgroundChecks() {
  const token = useAuth().session?.token ?? null;
  const version = useUpdate((state) => state.update?.version ?? null);

  useEffect(() => {
    const background = () => void checkNow(false);
    const visible = () => document.visibilityState === "visible" && background();
    background();
    const timer = setInterval(background, BACKGROUND_INTERVAL_MS);
    window.addEventListener("focus", background);
    window.addEventListener("online", background);
    document.addEventListener("visibilitychange", visible);
    const unlisten = updatesApi.onProgress(({ version, percent }) =>
      followProgress(version, percent),
    );
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", background);
      window.removeEventListener("online", background);
      document.removeEventListener("visibilitychange", visible);
      unlisten();
    };
  }, []);

  useEffect(() => {
    if (!token) return;
    resetThrottle();
    void checkNow(false);
  }, [token]);

  useEffect(() => tray.setUpdate(version), [version]);
  useEffect(() => () => tray.setUpdate(null), []);
}

/** The updater for the main window's whole life: checks, the confirmation and the forced update. */
export function UpdateWatch() {
  useBackgroundChecks();
  const mustUpdate = useUpdate((state) => state.mustUpdate);
  const confirming = useUpdate((state) => state.confirming);
  return (
    <>
      {mustUpdate && <ForcedUpdate />}
      {confirming && <ConfirmUpdate confirmed={confirming} />}
    </>
  );
}

function ConfirmUpdate({
  confirmed,
}: {
  confirmed: NonNullable<ReturnType<typeof updateStore.getState>["confirming"]>;
}) {
  const { t } = useI18n();
  const offered = useUpdate((state) => state.update);
  const changed = !sameUpdate(offered, confirmed);
  const notes = releaseNotes(confirmed);
  return (
    <ModalDialog
      topmost
      title={t("update.confirmTitle")}
      onClose={closeConfirmation}
      actions={
        <>
          <Button variant="outline" data-autofocus onClick={closeConfirmation}>
            {t("update.later")}
          </Button>
          <Button disabled={changed} onClick={() => void installConfirmed(confirmed)}>
            {t("update.restartNow")}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <p className="font-medium tabular-nums">Pelmora · v{confirmed.version}</p>
        {product.version && (
          <p className="text-xs text-muted-foreground">
            {t("update.current", { version: `v${product.version}` })}
          </p>
        )}
        <p className="text-xs font-medium">{t("update.releaseNotes")}</p>
        <div className="max-h-48 overflow-y-auto whitespace-pre-line rounded-md bg-muted p-3 text-xs">
          {notes ?? t("update.noReleaseNotes")}
        </div>
        <p className="text-xs text-muted-foreground">{t("update.restartWarning")}</p>
        {changed && <p className="text-xs text-warning">{t("update.releaseChanged")}</p>}
      </div>
    </ModalDialog>
  );
}

/** A download or an installation under way: its line, and a bar that shows even at 0 %. */
function UpdateProgress({
  className,
  percent,
  label,
}: {
  className: string;
  percent: number;
  label: string;
}) {
  const { t } = useI18n();
  return (
    <div className={cn("flex flex-col items-center gap-2", className)}>
      <p className="flex items-center gap-2 text-xs text-muted-foreground">
        <Spinner />
        {label}
      </p>
      <Meter className="w-full" percent={Math.max(4, percent)} aria-label={t("update.progress")} />
    </div>
  );
}

/** Covers the window while this version is below what the service still supports. */
export function ForcedUpdate() {
  const { t } = useI18n();
  const { status, update, percent, error, minVersion } = useUpdate((state) => state);
  const working = status === "downloading" || status === "installing";
  const screen = useRef<HTMLDivElement>(null);
  // The screen lies above everything else the window shows, dialogs opened before or after it
  // included, and nothing else takes the pointer or the keyboard; only the update's own
  // confirmation comes above it.
  useEffect(() => {
    const made = new Set<Element>();
    const cover = () => {
      for (const element of document.body.children) {
        if (element === screen.current || element.matches("[inert], [data-topmost]")) continue;
        element.setAttribute("inert", "");
        made.add(element);
      }
    };
    cover();
    const arrivals = new MutationObserver(cover);
    arrivals.observe(document.body, { childList: true });
    return () => {
      arrivals.disconnect();
      made.forEach((element) => element.removeAttribute("inert"));
    };
  }, []);
  return createPortal(
    <div
      ref={screen}
      role="alertdialog"
      aria-modal="true"
      aria-label={t("forceUpdate.title")}
      // A dialog beneath takes the pointer from the page; the screen takes it back.
      style={{ pointerEvents: "auto" }}
      className="fixed inset-0 z-[60] flex flex-col items-center justify-center gap-4 bg-background p-8 text-center"
    >
      <Logo className="size-16" />
      <h1 className="text-lg font-semibold">{t("forceUpdate.title")}</h1>
      <p className="max-w-md text-muted-foreground">
        {t("forceUpdate.desc", { current: product.version || "—", min: minVersion ?? "—" })}
      </p>
      {working ? (
        <UpdateProgress
          className="w-72"
          percent={percent}
          label={
            status === "downloading"
              ? t("forceUpdate.downloading", { percent })
              : t("forceUpdate.installing")
          }
        />
      ) : update ? (
        <>
          {/* A failed attempt is told, and the offer that still stands can be taken again. */}
          {status === "error" && (
            <p className="text-xs text-destructive">{error ?? t("forceUpdate.failed")}</p>
          )}
          <Button onClick={apply}>{t("forceUpdate.now")}</Button>
        </>
      ) : status === "checking" ? (
        <p className="text-xs text-muted-foreground">{t("forceUpdate.checking")}</p>
      ) : (
        <>
          <p className="text-xs text-muted-foreground">
            {error ?? (status === "error" ? t("forceUpdate.failed") : t("forceUpdate.noPackage"))}
          </p>
          <Button variant="outline" onClick={() => void checkNow(true)}>
            {t("forceUpdate.retry")}
          </Button>
        </>
      )}
    </div>,
    document.body,
  );
}

/** About's update area: the offer with its one button, the download's progress, or the check. */
export function AboutUpdate() {
  const { t } = useI18n();
  const { status, update, percent, error } = useUpdate((state) => state);
  if (status === "available" && update) {
    return (
      <div className="flex w-full flex-col items-center gap-2">
        <p className="text-xs text-muted-foreground">
          {t("update.available", { version: update.version })}
        </p>
        <Button className="w-full" onClick={apply}>
          {t("update.now")}
        </Button>
      </div>
    );
  }
  if (status === "downloading" || status === "installing") {
    return (
      <UpdateProgress
        className="w-full"
        percent={percent}
        label={
          status === "downloading" ? t("update.downloading", { percent }) : t("update.installing")
        }
      />
    );
  }
  return (
    <div className="flex w-full flex-col items-center gap-2">
      <Button variant="outline" busy={status === "checking"} onClick={() => void checkNow(true)}>
        {t("update.menu")}
      </Button>
      {status === "uptodate" && (
        <p className="text-xs text-muted-foreground">{t("update.upToDate")}</p>
      )}
      {status === "error" && (
        <p className="text-xs text-destructive">{error ?? t("update.failed")}</p>
      )}
    </div>
  );
}
