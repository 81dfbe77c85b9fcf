import { useQueryClient } from "@tanstack/react-query";
import { ArrowUpCircle } from "lucide-react";
import { useEffect, useState } from "react";
import { Button, ModalDialog, Spinner } from "@/controls";
import { CODEX_APP_NAME, CodexAppApi, type InstallProgress } from "@/features/codex/commands";
import { useCodexAppUpdate } from "@/features/codex/host";
import { reportFailure } from "@/frame/service/reports";
import { formatDownloadSize } from "./upgrade";
import { useI18n } from "./texts";

/**
 * The launch button's upgrade, while a newer ChatGPT desktop app can be installed over this one,
 * and the dialog that it opens.
 */
export function useCodexUpgrade() {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const { data: update } = useCodexAppUpdate();
  const [open, setOpen] = useState(false);
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const installing = progress !== null;

  useEffect(() => CodexAppApi.onInstallProgress((next) => setProgress((now) => now && next)), []);

  async function install() {
    setOpen(false);
    setProgress({ stage: "install", percent: null });
    try {
      await CodexAppApi.installUpdate();
      setProgress(null);
      void queryClient.invalidateQueries({ queryKey: ["codex-app"] });
      void queryClient.invalidateQueries({ queryKey: ["codex-app-update"] });
    } catch (error) {
      setProgress(null);
      reportFailure(error, { path: "upgradeCodexApp" });
    }
  }

  if (!update?.updateAvailable) return { upgrade: null, dialog: null };
  const label = !installing
    ? t("dash.codexUpdate.action")
    : progress.stage === "download" && progress.percent !== null
      ? t("dash.codexUpdate.downloading", { percent: Math.round(progress.percent) })
      : t("dash.codexUpdate.installing");
  const upgrade = {
    icon: ArrowUpCircle,
    label,
    title: installing
      ? undefined
      : t("dash.codexUpdate.tip", { latest: update.latestVersion ?? "—" }),
    disabled: installing,
    onClick: () => setOpen(true),
  };
  const dialog = open && (
    <UpgradeDialog
      installed={update.installedVersion}
      latest={update.latestVersion}
      size={update.latestSize}
      onConfirm={() => void install()}
      onClose={() => setOpen(false)}
    />
  );
  return { upgrade, dialog };
}

interface UpgradeDialogProps {
  installed: string | null;
  latest: string | null;
  size: number | null;
  onConfirm(): void;
  onClose(): void;
}

export function UpgradeDialog({ installed, latest, size, onConfirm, onClose }: UpgradeDialogProps) {
  const { t } = useI18n();
  const app = CODEX_APP_NAME;
  const [running, setRunning] = useState<boolean | null>(null);
  const [checking, setChecking] = useState(false);

  async function check() {
    setChecking(true);
    setRunning(await CodexAppApi.isRunning());
    setChecking(false);
  }
  useEffect(() => void check(), []);

  const rows: [string, string][] = [
    [t("upgrade.current"), installed ?? "—"],
    [t("upgrade.latest"), latest ?? "—"],
  ];
  if (size !== null) rows.push([t("upgrade.size"), formatDownloadSize(size)]);

  return (
    <ModalDialog
      title={t("upgrade.title", { app })}
      onClose={onClose}
      actions={
        <>
          <Button variant="outline" onClick={onClose}>
            {t("common.cancel")}
          </Button>
          <Button disabled={running !== false || checking} onClick={onConfirm}>
            {t("upgrade.confirm")}
          </Button>
        </>
      }
    >
      <div className="space-y-3">
        <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 tabular-nums">
          {rows.map(([name, value]) => (
            <div key={name} className="contents">
              <dt className="text-muted-foreground">{name}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
        <p>{t("upgrade.desc")}</p>
        <p className="text-muted-foreground">{t("upgrade.keeps")}</p>
        {running && (
          <div className="flex items-center justify-between gap-3 text-warning">
            <span>{t("upgrade.running", { app })}</span>
            <Button variant="outline" size="small" disabled={checking} onClick={() => void check()}>
              {checking && <Spinner />}
              {t("upgrade.recheck")}
            </Button>
          </div>
        )}
      </div>
    </ModalDialog>
  );
}
