import { ChevronDown, CircleCheck, TriangleAlert } from "lucide-react";
import { useState } from "react";
import { Card, cn } from "@/controls";
import type { ArchiveEnv } from "./archive";
import { useI18n } from "./texts";

function EnvRow({ ok, label, value }: { ok: boolean; label: string; value: string }) {
  const Icon = ok ? CircleCheck : TriangleAlert;
  return (
    <li className="flex items-center gap-2 text-xs">
      <Icon className={cn("size-3.5", ok ? "text-success" : "text-warning")} />
      <span className="w-24 text-muted-foreground">{label}</span>
      <span className="min-w-0 truncate">{value}</span>
    </li>
  );
}

/** Whether Codex is there to delete, and which condition fails when it is not. */
export function CleanupEnvironment({ env }: { env: ArchiveEnv }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const expanded = open || !env.ready;
  const version = !env.codexVersion
    ? t("cleanup.env.version.unknown")
    : env.versionOk
      ? env.codexVersion
      : `${env.codexVersion} ${t("cleanup.env.version.needs", { min: env.minVersion })}`;
  return (
    <Card>
      <button
        type="button"
        className="flex w-full items-center gap-2 text-left text-sm font-medium"
        aria-expanded={expanded}
        onClick={() => setOpen((value) => !value)}
      >
        {env.ready ? (
          <CircleCheck className="text-success" />
        ) : (
          <TriangleAlert className="text-warning" />
        )}
        <span className="flex-1">
          {env.ready ? t("cleanup.env.ready") : t("cleanup.env.notReady")}
        </span>
        <ChevronDown
          className={cn("text-muted-foreground transition-transform", expanded && "rotate-180")}
        />
      </button>
      {expanded && (
        <ul className="mt-3 space-y-1.5">
          <EnvRow
            ok={!!env.codexBin}
            label={t("cleanup.env.program")}
            value={
              !env.codexBin
                ? t("cleanup.env.program.missing")
                : env.codexBundled
                  ? t("cleanup.env.program.bundled")
                  : t("cleanup.env.program.cli")
            }
          />
          <EnvRow ok={env.versionOk} label={t("cleanup.env.version")} value={version} />
          <EnvRow
            ok={env.archiveReadable}
            label={t("cleanup.env.archive")}
            value={
              env.archiveReadable ? t("cleanup.env.archive.ok") : t("cleanup.env.archive.fail")
            }
          />
          {env.notice && <li className="pt-1 text-xs font-semibold">{env.notice}</li>}
        </ul>
      )}
    </Card>
  );
}
