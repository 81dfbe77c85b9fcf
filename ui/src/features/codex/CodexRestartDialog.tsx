import { useMutation } from "@tanstack/react-query";
import { Button, ModalDialog, Notice } from "@/controls";
import { closeDialog, openDialog } from "@/frame/dialogs";
import { reportUnexpected } from "@/frame/service";
import { CODEX_APP_NAME as app, CodexAppApi } from "./commands";
import { clearRestartNotice } from "./restartNotice";
import { useI18n } from "./texts";

/** Why a restart is offered, where it is more than a changed configuration. */
export interface RestartOccasion {
  /** These have been added to the model menu. */
  models?: string[];
  /** The route has been switched to this one. */
  routeName?: string;
  /** Codex goes back to its own sign-in. */
  toOfficial?: boolean;
  /** The user wanted to open the app, and may do just that. */
  onJustOpen?(): void;
}

export const openRestartPrompt = (occasion: RestartOccasion = {}) =>
  openDialog(CodexRestartDialog, occasion);
export const closeRestartPrompt = () => closeDialog(CodexRestartDialog);

/**
 * Restarts the desktop app. A failure is reported under `path`, with the back end's own words, and
 * `error` is the text that the dialog shows for it: the general one, as the system's reasons for a
 * failed restart are not sentences for the user.
 */
export function useAppRestart(path: string, onRestarted: () => void) {
  const { mutate, isPending, data } = useMutation({
    mutationFn: () =>
      CodexAppApi.restart().then(
        () => {
          clearRestartNotice();
          onRestarted();
          return null;
        },
        (failure) => reportUnexpected(failure, { path }),
      ),
  });
  return { restart: () => mutate(), restarting: isPending, error: data };
}

export function CodexRestartDialog(props: RestartOccasion & { onClose(): void }) {
  const { models, routeName, toOfficial, onJustOpen, onClose } = props;
  const { t } = useI18n();
  const { restart, restarting, error } = useAppRestart("restartCodexApp", onClose);

  function wording(): [title: string, description: string] {
    if (models) return [t("catalogUpdate.title"), t("catalogUpdate.desc", { app })];
    if (routeName) {
      return [t("restart.routeTitle"), t("restart.routeDesc", { route: routeName, app })];
    }
    const key = onJustOpen ? "restart.openDesc" : toOfficial ? "restart.descOff" : "restart.desc";
    return [t("restart.title", { app }), t(key, { app })];
  }

  function justOpen() {
    onClose();
    onJustOpen?.();
  }

  const [title, description] = wording();
  const confirm = t(models ? "catalogUpdate.restart" : "restart.confirm");
  const actions = (
    <>
      <Button variant="outline" disabled={restarting} onClick={onClose}>
        {t(models || routeName ? "restart.later" : "common.cancel")}
      </Button>
      {onJustOpen && (
        <Button variant="outline" disabled={restarting} onClick={justOpen}>
          {t("restart.justOpen", { app })}
        </Button>
      )}
      <Button busy={restarting} onClick={restart}>
        {restarting ? t("restart.restarting") : confirm}
      </Button>
    </>
  );
  return (
    <ModalDialog
      width="medium"
      title={title}
      description={description}
      actions={actions}
      dismissDisabled={restarting}
      onClose={onClose}
    >
      {models && (
        <>
          <ul className="max-h-40 space-y-1 overflow-y-auto rounded-lg bg-muted/60 px-3 py-2 font-mono text-xs">
            {models.map((model) => (
              <li key={model}>{model}</li>
            ))}
          </ul>
          <Notice tone="warning">{t("catalogUpdate.warning", { app })}</Notice>
        </>
      )}
      {error && <Notice>{error}</Notice>}
    </ModalDialog>
  );
}
