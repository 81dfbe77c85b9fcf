import { useCallback, useEffect, useRef, useState } from "react";
import { appWindow } from "@/frame/bridge";
import { reportUnexpected } from "@/frame/service";
import { CodexRestartDialog } from "./CodexRestartDialog";
import { CodexAppApi } from "./commands";
import { addedModelsNotice, useAddedModels } from "./restartNotice";

const otherDialogOpen = () =>
  document.querySelector('[role="dialog"], [role="alertdialog"]') !== null;

/**
 * Asks for a restart of the desktop app while models added to the menu wait for one. It appears
 * only when no other dialog is up, and goes away by itself once the app servers that had not loaded
 * the models have ended.
 */
export function CatalogUpdatePrompt() {
  const snapshot = useAddedModels();
  const [shown, setShown] = useState(false);
  const checking = useRef(false);
  const mounted = useRef(true);
  const shownNow = useRef(shown);
  shownNow.current = shown;

  const check = useCallback(async () => {
    const asked = addedModelsNotice.getSnapshot();
    if (!asked || !mounted.current || checking.current || document.hidden) return;
    if (!shownNow.current && otherDialogOpen()) return;
    checking.current = true;
    try {
      const running = await CodexAppApi.modelRuntime();
      if (!mounted.current || addedModelsNotice.getSnapshot() !== asked) return;
      addedModelsNotice.reconcile(running);
      const remains = addedModelsNotice.getSnapshot() !== null;
      setShown(remains && !document.hidden && (shownNow.current || !otherDialogOpen()));
    } catch (failure) {
      reportUnexpected(failure, { kind: "runtime", path: "catalog.modelRuntime" });
      if (mounted.current) setShown(false);
    } finally {
      checking.current = false;
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);

  useEffect(() => {
    if (!snapshot) setShown(false);
    else void check();
  }, [snapshot, shown, check]);

  useEffect(() => {
    if (!snapshot) return;
    const onVisibility = () => (document.hidden ? setShown(false) : void check());
    // The desktop window's focus: the page keeps its own while the window is behind others.
    const stopFocus = appWindow.onFocusChange((focused) => focused && void check());
    document.addEventListener("visibilitychange", onVisibility);
    // Another dialog that closes leaves the body: then it is this one's turn.
    const bodyChanged = new MutationObserver(() => shownNow.current || void check());
    bodyChanged.observe(document.body, { childList: true });
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      stopFocus();
      bodyChanged.disconnect();
    };
  }, [snapshot, check]);

  if (!snapshot || !shown) return null;
  return (
    <CodexRestartDialog
      models={snapshot.models}
      onClose={() => addedModelsNotice.dismiss(snapshot)}
    />
  );
}
