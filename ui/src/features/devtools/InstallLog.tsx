import { SquareTerminal } from "lucide-react";
import { useEffect, useRef } from "react";
import { Button } from "@/controls";
import type { useDevToolInstaller } from "./useDevToolInstaller";
import { useI18n } from "./texts";

type Installer = ReturnType<typeof useDevToolInstaller>;

/** The installer's output, while it installs and after it failed. */
export function InstallLog({ installer }: { installer: Installer }) {
  const { t } = useI18n();
  const { logTool, lines, logOpen, setLogOpen } = installer;
  const box = useRef<HTMLDivElement>(null);
  // The newest output stays in view, without moving the page.
  useEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [lines, logOpen]);
  if (logTool === null) return null;
  return (
    <div className="overflow-hidden rounded-lg border">
      <div className="flex items-center justify-between gap-2 bg-muted/60 px-3 py-1.5 text-xs">
        <span className="flex items-center gap-1.5 font-medium">
          <SquareTerminal className="size-3.5" />
          {t("dev.install.logTitle")}
        </span>
        <Button variant="ghost" size="small" onClick={() => setLogOpen(!logOpen)}>
          {logOpen ? t("dev.install.hideTerminal") : t("dev.install.showTerminal")}
        </Button>
      </div>
      {logOpen && (
        <div
          ref={box}
          role="log"
          aria-label={t("dev.install.logTitle")}
          className="max-h-48 overflow-y-auto bg-card px-3 py-2 font-mono text-2xs leading-relaxed"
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
