import { Info } from "lucide-react";
import { Logo, MenuItem, ModalDialog, WordMark } from "@/controls";
import { product } from "@/frame/bridge";
import { AboutUpdate, useUpdate } from "@/features/updates/UpdateWatch";
import { openDialog } from "@/frame/dialogs";
import { useI18n } from "./texts";

/** The product, its purpose and its version. */
export function AboutDialog({ onClose }: { onClose(): void }) {
  const { t } = useI18n();
  const version = product.version ? `v${product.version}` : "—";
  // The program restarts on the new version when the installation ends.
  const installing = useUpdate((state) => state.status === "installing");
  return (
    <ModalDialog ariaLabel={t("menu.about")} dismissDisabled={installing} onClose={onClose}>
      <div className="flex flex-col items-center gap-2 pb-2 pt-4 text-center">
        <Logo className="mb-1 size-16" />
        <WordMark className="text-2xl" />
        <p className="text-muted-foreground">{t("about.tagline")}</p>
        <p className="mt-1 rounded-full bg-muted px-3 py-1 text-xs tabular-nums text-muted-foreground">
          {t("update.current", { version })}
        </p>
        <div className="mt-3 w-full">
          <AboutUpdate />
        </div>
      </div>
    </ModalDialog>
  );
}

export const openAbout = () => openDialog(AboutDialog);

export function AboutMenuItem() {
  const { t } = useI18n();
  return (
    <MenuItem icon={Info} onSelect={openAbout}>
      {t("menu.about")}
    </MenuItem>
  );
}
