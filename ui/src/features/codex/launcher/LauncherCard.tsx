import { useQuery } from "@tanstack/react-query";
import { SquareTerminal } from "lucide-react";
import { useState } from "react";
import { Button, Card } from "@/controls";
import { codexCliQuery } from "../host";
import { TerminalLauncherDialog } from "./TerminalLauncherDialog";
import { useI18n } from "./texts";

/** Opens the Codex CLI in a chosen folder and terminal; shown once the CLI is there to open. */
export function LauncherCard() {
  const { t } = useI18n();
  const cli = useQuery(codexCliQuery).data;
  const [open, setOpen] = useState(false);
  // The environment card above offers the installation; a button that cannot open is no use.
  if (cli?.installed !== true) return null;
  return (
    <Card
      title={t("launcher.card.title", { app: "Codex CLI" })}
      description={cli.version ? t("launcher.card.version", { version: cli.version }) : undefined}
      actions={
        <Button icon={SquareTerminal} onClick={() => setOpen(true)}>
          {t("launcher.card.open")}
        </Button>
      }
    >
      {open && <TerminalLauncherDialog onClose={() => setOpen(false)} />}
    </Card>
  );
}
