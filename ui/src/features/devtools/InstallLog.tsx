import { ChevronDown, ChevronUp, SquareTerminal } from "lucide-react";
import { useEffect, useRef } from "react";
import { Spinner } from "@/controls";
import type { useDevToolInstaller } from "./useDevToolInstaller";
import { useI18n } from "./texts";

type Installer = ReturnType<typeof useDevToolInstaller>;

/** The installer's output, while it installs and after it failed. */
export function InstallLog({ installer }: { installer: Installer }) {
  const { t } = useI18n();
  const { installing, logTool, lines, logOpen, setLogOpen } = installer;
  const box = useRef<HTMLDivElement>(null);
  // The newest output stays in view, without moving the page.
  useEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [lines, logOpen]);
  if (logTool === null) return null;
  const running = installing === logTool;
  const Chevron = logOpen ? ChevronUp : ChevronDown;
  return (
    <div className="overflow-hidden rounded-lg border">
      <button
        type="button"
        aria-expanded={logOpen}
        onClick={() => setLogOpen(!logOpen)}
        className="flex w-full items-center justify-between gap-2 bg-muted/60 px-3 py-2 text-left text-xs hover:bg-muted"
      >
        <span className="flex min-w-0 items-center gap-1.5 font-medium">
          {running ? <Spinner /> : <SquareTerminal className="size-3.5" aria-hidden />}
          <span className="truncate">
            {running ? installer.stageLabel(logTool) : t("dev.install.logTitle")}
          </span>
        </span>
        <span className="flex shrink-0 items-center gap-1 text-muted-foreground">
          {logOpen ? t("dev.install.hideTerminal") : t("dev.install.showTerminal")}
          <Chevron className="size-3.5" aria-hidden />
        </span>
      </button>
      {logOpen && (
        <div
          ref={box}
          role="log"
          aria-label={t("dev.install.logTitle")}
          className="max-h-48 overflow-y-auto border-t bg-card px-3 py-2 font-mono text-2xs leading-relaxed"
        >
          {lines.length === 0 ? (
            <p className="text-muted-foreground">{t("dev.install.waiting")}</p>
          ) : (
            lines.map((line, i) => (
              <p key={i} className="whitespace-pre-wrap break-all">
                {line.line}
              </p>
            ))
          )}
        </div>
      )}
    </div>
  );
}
