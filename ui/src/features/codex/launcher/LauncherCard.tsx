import { useQuery } from "@tanstack/react-query";
import { SquareTerminal } from "lucide-react";
import { useState } from "react";
import { Button, Card } from "@/controls";
import { codexCliQuery } from "../host";
import { TerminalLauncherDialog } from "./TerminalLauncherDialog";
import { useI18n } from "./texts";

/** Opens the Codex CLI in a chosen folder and terminal. */
export function LauncherCard() {
  const { t } = useI18n();
  const cli = useQuery(codexCliQuery).data;
  const [open, setOpen] = useState(false);
  const version = cli?.version
    ? t("launcher.card.version", { version: cli.version })
    : t("launcher.card.noVersion");
  return (
    <Card
      title={t("launcher.card.title", { app: "Codex CLI" })}
      description={version}
      actions={
        <Button
          icon={SquareTerminal}
          disabled={cli?.installed !== true}
          onClick={() => setOpen(true)}
        >
          {t("launcher.card.open")}
        </Button>
      }
    >
      {open && <TerminalLauncherDialog onClose={() => setOpen(false)} />}
    </Card>
  );
}
