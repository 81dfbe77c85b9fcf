import { useEffect } from "react";
import { ConfirmDialog } from "@/controls";
import { openDialog } from "@/frame/dialogs";
import { serveDesktopCliRequests } from "./requests";
import { useI18n } from "./texts";

function StopConfirmation({
  answer,
  onClose,
}: {
  answer: (yes: boolean) => void;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const close = (yes: boolean) => {
    answer(yes);
    onClose();
  };
  return (
    <ConfirmDialog
      title={t("cli.stopTitle")}
      confirmLabel={t("cli.stopConfirm")}
      cancelLabel={t("cli.stopCancel")}
      destructive
      onConfirm={() => close(true)}
      onClose={() => close(false)}
    >
      {t("cli.stopBody")}
    </ConfirmDialog>
  );
}

const confirmStop = () =>
  new Promise<boolean>((answer) => {
    let answered = false;
    openDialog(StopConfirmation, {
      answer: (yes) => {
        if (answered) return;
        answered = true;
        answer(yes);
      },
    });
  });

/** While someone is signed in, the window carries out what the desktop CLI asks for. */
export function DesktopCliRequests() {
  useEffect(() => serveDesktopCliRequests(confirmStop), []);
  return null;
}
