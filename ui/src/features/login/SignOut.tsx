import { LogOut } from "lucide-react";
import { useState } from "react";
import { Button, ConfirmDialog, Notice, SettingRow } from "@/controls";
import { openDialog } from "@/frame/dialogs";
import { useAuth } from "@/frame/session";
import { useI18n } from "./texts";

interface SignOutProps {
  /** The last start of the service found another tool that switches Codex's configuration. */
  thirdPartySwitcher?: boolean;
}

export function SignOutRow(props: SignOutProps) {
  const { t } = useI18n();
  return (
    <SettingRow
      icon={LogOut}
      title={t("logout.title")}
      description={t("logout.desc")}
      control={
        <Button variant="destructive" size="small" onClick={() => openDialog(SignOutDialog, props)}>
          {t("logout.confirm")}
        </Button>
      }
    />
  );
}

function SignOutDialog({ thirdPartySwitcher, onClose }: SignOutProps & { onClose(): void }) {
  const { t } = useI18n();
  const { logout } = useAuth();
  const [clearing, setClearing] = useState(false);

  function signOut() {
    setClearing(true);
    void logout().finally(onClose);
  }

  return (
    <ConfirmDialog
      destructive
      width="medium"
      title={t("logout.title")}
      description={t("logout.desc")}
      confirmLabel={t("logout.confirm")}
      busy={clearing}
      busyLabel={t("logout.clearing")}
      onConfirm={signOut}
      onClose={onClose}
    >
      <Notice tone="neutral">{t("logout.sessionsNotice")}</Notice>
      {thirdPartySwitcher && <Notice tone="warning">{t("logout.thirdPartyNotice")}</Notice>}
      <p className="font-medium">{t("logout.confirmQuestion")}</p>
    </ConfirmDialog>
  );
}
