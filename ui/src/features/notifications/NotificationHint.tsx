import { BellOff } from "lucide-react";
import { useEffect, useState } from "react";
import { Button, Notice } from "@/controls";
import { appWindow } from "@/frame/bridge";
import { type Authorization, notificationsApi } from "./commands";
import { useI18n } from "./texts";

/** Tells a user who refused notifications what they miss, and where to allow them again. */
export function NotificationHint() {
  const { t } = useI18n();
  const [status, setStatus] = useState<Authorization>("unknown");
  useEffect(() => {
    let mounted = true;
    const read = () => void notificationsApi.authorization().then((s) => mounted && setStatus(s));
    read();
    const unsubscribe = appWindow.onFocusChange((focused) => focused && read());
    return () => {
      mounted = false;
      unsubscribe();
    };
  }, []);
  if (status !== "denied") return null;
  return (
    <Notice
      tone="warning"
      icon={BellOff}
      title={t("notify.denied.title")}
      action={
        <Button variant="outline" size="small" onClick={() => void notificationsApi.openSettings()}>
          {t("notify.denied.open")}
        </Button>
      }
    >
      {t("notify.denied.desc")}
    </Notice>
  );
}
