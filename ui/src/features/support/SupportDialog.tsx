import { Headset } from "lucide-react";
import { CopyButton, MenuItem, ModalDialog } from "@/controls";
import { openDialog } from "@/frame/dialogs";
import { useAuth } from "@/frame/session";
import { SupportContact } from "./SupportContact";
import { useI18n } from "./texts";

export function SupportDialog({ onClose }: { onClose(): void }) {
  const { t } = useI18n();
  const remark = t("support.remark", { phone: useAuth().session?.user.phone ?? "" });
  return (
    <ModalDialog title={t("menu.support")} closeLabel={t("common.cancel")} onClose={onClose}>
      <p className="text-muted-foreground">{t("support.desc")}</p>
      <SupportContact />
      <div className="flex items-center gap-3 rounded-lg bg-muted/60 px-3 py-2">
        <span className="min-w-0 flex-1 truncate font-medium tabular-nums">{remark}</span>
        <CopyButton value={remark} label={t("support.copyRemark")} text />
      </div>
    </ModalDialog>
  );
}

/** The account menu's entry. */
export function SupportMenuItem() {
  const { t } = useI18n();
  return (
    <MenuItem icon={Headset} onSelect={() => openDialog(SupportDialog)}>
      {t("menu.support")}
    </MenuItem>
  );
}
