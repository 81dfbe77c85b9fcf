import { useQuery, useQueryClient } from "@tanstack/react-query";
import { FolderOpen, FolderPlus } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button, cn, LoadingLine, ModalDialog, Notice, Select } from "@/controls";
import { dialogs } from "@/frame/bridge/dialogs";
import { reportFailure } from "@/frame/service";
import { LauncherApi, type TerminalApp, type VscodeBridgeStatus } from "./commands";
import {
  chosenTerminal,
  defaultFolder,
  folderHistory,
  folderName,
  launchFailure,
  offeredFolders,
  rememberFolder,
} from "./history";
import { useI18n } from "./texts";

type Listing = { state: "loading" } | { state: "failed" } | { state: "ready"; apps: TerminalApp[] };

const NO_CHOICE = "";

/** Opens the Codex CLI in a folder, in a terminal or in VS Code's integrated terminal. */
export function TerminalLauncherDialog({ onClose }: { onClose(): void }) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const [history, setHistory] = useState(folderHistory.read);
  const [picked, setPicked] = useState<string | null>(null);
  const [failedFolder, setFailedFolder] = useState<string | null>(null);
  const [listing, setListing] = useState<Listing>({ state: "loading" });
  const [selected, setSelected] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [launching, setLaunching] = useState(false);
  const [installing, setInstalling] = useState(false);
  const listingRun = useRef(0);

  async function list() {
    const run = ++listingRun.current;
    setListing({ state: "loading" });
    // What an earlier listing said no longer holds once the terminals are listed again.
    setMessage(null);
    try {
      const apps = await LauncherApi.listTerminalApps();
      if (run !== listingRun.current) return;
      setListing({ state: "ready", apps });
      const stored = chosenTerminal.read();
      if (stored && apps.some((app) => app.id === stored)) {
        setSelected(stored);
      } else if (stored) {
        setSelected(null);
        setMessage(t("launcher.terminalGone"));
      }
    } catch (error) {
      if (run !== listingRun.current) return;
      setListing({ state: "failed" });
      setMessage(t("launcher.listFailed"));
      reportFailure(error, { path: "listTerminals" });
    }
  }

  useEffect(() => {
    void list();
    const runs = listingRun;
    return () => {
      runs.current++;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const apps = listing.state === "ready" ? listing.apps : [];
  const app = apps.find((entry) => entry.id === selected) ?? null;
  const isVsCode = app?.kind === "vscode";
  const bridge = useQuery({
    queryKey: ["codex-vscode-bridge", app?.id],
    queryFn: () => LauncherApi.bridgeStatus(app!.id),
    enabled: isVsCode,
    staleTime: 0,
    retry: false,
    refetchOnWindowFocus: "always",
  });
  const bridgeReady = !isVsCode || bridge.data?.ready === true;
  const canLaunch = app !== null && bridgeReady;
  const busy = launching || installing;

  async function install() {
    if (!app || installing) return;
    setInstalling(true);
    try {
      const status = await LauncherApi.installBridge(app.id);
      queryClient.setQueryData<VscodeBridgeStatus>(["codex-vscode-bridge", app.id], status);
      void bridge.refetch();
      setMessage(null);
    } catch (error) {
      reportFailure(error, { path: "installVscodeBridge" });
      setMessage(t("launcher.bridgeInstallFailed"));
    } finally {
      setInstalling(false);
    }
  }

  async function launch(folder: string) {
    if (!app || launching) return;
    setLaunching(true);
    setMessage(null);
    try {
      await LauncherApi.openCodexCli(app.id, folder);
      const next = rememberFolder(history, folder);
      folderHistory.write(next);
      setHistory(next);
      onClose();
    } catch (error) {
      reportFailure(error, { path: "openCodexCli" });
      const failure = launchFailure(error);
      if (failure === "terminalGone") {
        setSelected(null);
        chosenTerminal.remove();
      }
      if (failure === "folderGone") setFailedFolder(folder);
      if (failure === "bridgeRequired") {
        queryClient.setQueryData<VscodeBridgeStatus>(["codex-vscode-bridge", app.id], (status) =>
          status ? { ...status, ready: false } : status,
        );
        void bridge.refetch();
      }
      setMessage(t(`launcher.${failure === "other" ? "failed" : failure}`));
    } finally {
      setLaunching(false);
    }
  }

  async function pick() {
    const folder = await dialogs.chooseFolder({ title: t("launcher.pickFirst") });
    if (!folder) return;
    setPicked(folder);
    setFailedFolder(null);
    void launch(folder);
  }

  const folders = offeredFolders(history, picked);
  const focus = defaultFolder(history, picked);
  const foldersEnabled = canLaunch && listing.state === "ready" && !busy;
  const pickerDisabled = busy || (isVsCode && !bridgeReady);
  const installOffered =
    isVsCode && !bridgeReady && !(bridge.isFetching && !bridge.data) && !bridge.isError;
  // The first of these that can take the focus has it, on opening and whenever that changes.
  const focusTarget =
    foldersEnabled && focus !== null
      ? `folder:${focus}`
      : !pickerDisabled
        ? "picker"
        : installOffered && !busy
          ? "install"
          : "apps";
  const firstSection = useRef<HTMLElement>(null);
  useEffect(() => {
    const box = firstSection.current?.closest("[role='dialog']");
    const target =
      box?.querySelector<HTMLElement>("[data-autofocus]") ??
      box?.querySelector<HTMLElement>(`button[aria-label='${t("launcher.apps")}']`);
    target?.focus();
  }, [focusTarget, t]);
  const options = [
    {
      value: NO_CHOICE,
      label: listing.state === "loading" ? t("launcher.listLoading") : t("launcher.choose"),
      disabled: true,
    },
    ...apps.map((entry) => ({ value: entry.id, label: entry.name })),
  ];

  return (
    <ModalDialog
      title={t("launcher.title")}
      description={t("launcher.description")}
      width="medium"
      dismissDisabled={busy}
      onClose={onClose}
    >
      <section ref={firstSection} className="space-y-2">
        <h3 className="text-xs font-medium text-muted-foreground">{t("launcher.folders")}</h3>
        {folders.length === 0 && (
          <p className="text-xs text-muted-foreground">{t("launcher.noHistory")}</p>
        )}
        <ul className="space-y-1.5">
          {folders.map((folder) => (
            <li key={folder}>
              <button
                type="button"
                disabled={!foldersEnabled}
                data-autofocus={focusTarget === `folder:${folder}` || undefined}
                onClick={() => void launch(folder)}
                className={cn(
                  "flex w-full items-center gap-3 rounded-md border px-3 py-2 text-left transition-colors hover:bg-accent focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50",
                  folder === failedFolder ? "border-destructive" : "border-border",
                )}
              >
                <FolderOpen className="size-4 shrink-0 text-muted-foreground" />
                <span className="min-w-0 flex-1">
                  <span className="flex items-center gap-2 font-medium">
                    <span className="truncate">{folderName(folder)}</span>
                    {folder === history.lastDirectory && (
                      <span className="shrink-0 text-xs font-normal text-muted-foreground">
                        {t("launcher.lastUsed")}
                      </span>
                    )}
                  </span>
                  <span className="block truncate text-xs text-muted-foreground">{folder}</span>
                </span>
              </button>
            </li>
          ))}
        </ul>
        <Button
          variant="outline"
          icon={FolderPlus}
          busy={launching}
          disabled={pickerDisabled}
          data-autofocus={focusTarget === "picker" || undefined}
          onClick={() => void pick()}
        >
          {launching
            ? t("launcher.opening")
            : folders.length
              ? t("launcher.pickOther")
              : t("launcher.pickFirst")}
        </Button>
      </section>

      <section className="space-y-2">
        <h3 className="text-xs font-medium text-muted-foreground">{t("launcher.apps")}</h3>
        <Select
          aria-label={t("launcher.apps")}
          value={selected ?? NO_CHOICE}
          options={options}
          disabled={busy}
          onChange={(id) => {
            setSelected(id);
            chosenTerminal.write(id);
            setMessage(null);
          }}
        />
        {listing.state === "ready" && apps.length === 0 && (
          <p className="text-xs text-muted-foreground">{t("launcher.noApps")}</p>
        )}
        {(apps.length === 0 || !app) && listing.state !== "loading" && (
          <Button variant="ghost" size="small" onClick={() => void list()}>
            {t("launcher.recheck")}
          </Button>
        )}
        {isVsCode && !bridgeReady && (
          <div className="space-y-2 rounded-md border border-border p-3">
            {bridge.isFetching && !bridge.data ? (
              <LoadingLine text={t("launcher.bridgeChecking")} className="text-xs" />
            ) : bridge.isError ? (
              <div className="flex items-center justify-between gap-2 text-xs">
                <span>{t("launcher.bridgeCheckFailed")}</span>
                <Button variant="outline" size="small" onClick={() => void bridge.refetch()}>
                  {t("launcher.recheck")}
                </Button>
              </div>
            ) : (
              <>
                <p className="text-xs">{t("launcher.bridgeRequired")}</p>
                <Button
                  size="small"
                  busy={installing}
                  disabled={busy}
                  data-autofocus={focusTarget === "install" || undefined}
                  onClick={() => void install()}
                >
                  {installing
                    ? t("launcher.bridgeInstalling")
                    : bridge.data?.installedVersion
                      ? t("launcher.bridgeUpdate")
                      : t("launcher.bridgeInstall")}
                </Button>
              </>
            )}
          </div>
        )}
      </section>
      {message && <Notice tone="error">{message}</Notice>}
    </ModalDialog>
  );
}
