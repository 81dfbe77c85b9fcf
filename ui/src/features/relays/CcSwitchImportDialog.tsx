import { useEffect, useState } from "react";
import { Button, Checkbox, Input, ModalDialog, Spinner } from "@/controls";
import { reportFailure } from "@/frame/service";
import { ccSwitchApi, type ImportResult, type ImportScan, type RelaySummary } from "./commands";
import { useI18n } from "./texts";

interface CcSwitchImportDialogProps {
  onImported(summary: RelaySummary): void;
  onClose(): void;
}

/** Imports the relays that the user configured in cc-switch, each with an address to correct. */
export function CcSwitchImportDialog({ onImported, onClose }: CcSwitchImportDialogProps) {
  const { t } = useI18n();
  const [scan, setScan] = useState<ImportScan | null>(null);
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [urls, setUrls] = useState<Record<string, string>>({});
  const [importing, setImporting] = useState(false);
  const [done, setDone] = useState<ImportResult | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    ccSwitchApi.scan().then(
      (found) => {
        if (!current) return;
        setScan(found);
        const importable = found.candidates.filter((candidate) => !candidate.blocked);
        setChecked(new Set(importable.map(({ id }) => id)));
        setUrls(Object.fromEntries(found.candidates.map(({ id, baseUrl }) => [id, baseUrl])));
      },
      (failure) => {
        if (!current) return;
        setScan({ installed: true, candidates: [] });
        setError(reportFailure(failure, { path: "customRelay.ccSwitchScan" }));
      },
    );
    return () => void (current = false);
  }, []);

  const candidates = scan?.candidates ?? [];
  const chosen = candidates.filter(
    ({ id, blocked }) => !blocked && checked.has(id) && (urls[id] ?? "").trim(),
  );

  async function confirm() {
    setImporting(true);
    setError(null);
    try {
      const result = await ccSwitchApi.import(
        chosen.map(({ id, name }) => ({ id, name, baseUrl: (urls[id] ?? "").trim() })),
      );
      onImported(result.summary);
      setDone(result);
    } catch (failure) {
      setError(reportFailure(failure, { path: "customRelay.ccSwitchImport" }));
    } finally {
      setImporting(false);
    }
  }

  const toggle = (id: string, on: boolean) =>
    setChecked((old) => {
      const next = new Set(old);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  return (
    <ModalDialog
      width="medium"
      title={t("customRelay.importTitle")}
      description={t("customRelay.importDesc")}
      dismissDisabled={importing}
      onClose={onClose}
      actions={
        <>
          <span className="mr-auto text-xs text-muted-foreground">
            {t("customRelay.importSafety")}
          </span>
          <Button variant="outline" disabled={importing} onClick={onClose}>
            {done ? t("customRelay.testClose") : t("customRelay.cancel")}
          </Button>
          {!done && (
            <Button
              busy={importing}
              disabled={!scan || importing || chosen.length === 0}
              onClick={confirm}
            >
              {t("customRelay.importConfirm", { count: chosen.length })}
            </Button>
          )}
        </>
      }
    >
      {!scan ? (
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <Spinner /> {t("customRelay.importLoading")}
        </p>
      ) : done ? (
        <div className="space-y-2 text-sm">
          <p>{t("customRelay.importDone", { count: done.imported })}</p>
          {done.skipped.length > 0 && (
            <>
              <p>{t("customRelay.importSkipped")}</p>
              {done.skipped.map(({ name, reason }) => (
                <p key={name} className="text-xs text-muted-foreground">
                  {name} — {reason}
                </p>
              ))}
            </>
          )}
        </div>
      ) : candidates.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          {scan.message || t("customRelay.importEmpty")}
        </p>
      ) : (
        <ul className="space-y-3">
          {candidates.map((candidate) => (
            <li key={candidate.id} className="space-y-1">
              <Checkbox
                checked={!candidate.blocked && checked.has(candidate.id)}
                disabled={!!candidate.blocked || importing}
                onChange={(on) => toggle(candidate.id, on)}
              >
                {candidate.name || t("customRelay.customFallback")}
              </Checkbox>
              {candidate.blocked ? (
                <p className="pl-7 text-xs text-muted-foreground">{candidate.blocked}</p>
              ) : (
                <div className="pl-7">
                  <Input
                    aria-label={candidate.name || t("customRelay.customFallback")}
                    className="font-mono"
                    value={urls[candidate.id] ?? ""}
                    placeholder="https://api.relay.example.com/v1"
                    disabled={importing}
                    onChange={(event) => setUrls({ ...urls, [candidate.id]: event.target.value })}
                  />
                  {candidate.note && (
                    <p className="text-xs text-muted-foreground">{candidate.note}</p>
                  )}
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
      {error && (
        <p role="alert" className="pt-2 text-sm text-destructive">
          {error}
        </p>
      )}
    </ModalDialog>
  );
}
