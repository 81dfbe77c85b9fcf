import { PawPrint } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button, SettingRow, Switch, Tooltip } from "@/controls";
import { useLabFlag } from "@/features/more/labFlags";
import { appWindow } from "@/frame/bridge";
import { reportFailure } from "@/frame/service";
import peekUrl from "./assets/sidebar-peek.webp";
import { PET_FLAG, setPetEnabled, syncPetEnabledFlag } from "./enabled";
import { useI18n } from "./texts";

/**
 * The pet's switch as the main window shows it: it follows the back end, which closing the pet's
 * window turns off, and runs one change at a time, keeping the failure's text.
 */
function usePetSwitch() {
  useEffect(() => {
    void syncPetEnabledFlag();
    return appWindow.onFocusChange((focused) => focused && void syncPetEnabledFlag());
  }, []);
  const on = useLabFlag(PET_FLAG);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const change = async (enabled: boolean) => {
    if (running.current) return;
    running.current = true;
    setError(null);
    setBusy(true);
    try {
      await setPetEnabled(enabled);
    } catch (failure) {
      setError(reportFailure(failure, { path: "pet.desktop.toggle" }));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return { on, busy, error, change };
}

/** The sidebar's switch for the desktop pet, with the pet peeking over it. */
export function PetControl() {
  const { t } = useI18n();
  const { on, busy, error, change } = usePetSwitch();
  return (
    <div className="space-y-1">
      <Tooltip text={t("pet.control.hint")}>
        <div className="relative flex h-10 items-end justify-between gap-2 border-b border-border/70 pl-1">
          <img
            src={peekUrl}
            alt=""
            className="pointer-events-none h-[46px] w-auto select-none self-end"
            draggable={false}
          />
          <Button
            variant="ghost"
            size="small"
            className="mb-1 h-7"
            busy={busy}
            aria-label={on ? t("pet.control.hideAria") : t("pet.control.showAria")}
            onClick={() => void change(!on)}
          >
            {on ? t("pet.control.hide") : t("pet.control.show")}
          </Button>
        </div>
      </Tooltip>
      {error && <p className="text-2xs text-destructive">{error}</p>}
    </div>
  );
}

/** The same switch among the settings. */
export function PetSettingRow() {
  const { t } = useI18n();
  const { on, busy, error, change } = usePetSwitch();
  return (
    <SettingRow
      icon={PawPrint}
      title={t("pet.settings.title")}
      description={error ?? t("pet.control.hint")}
      control={
        <Switch
          aria-label={t("pet.settings.title")}
          checked={on}
          disabled={busy}
          onChange={(enabled) => void change(enabled)}
        />
      }
    />
  );
}
