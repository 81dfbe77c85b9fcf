import { Languages, Power, Sunrise } from "lucide-react";
import { useEffect } from "react";
import { Segmented, SettingRow, Switch } from "@/controls";
import { useAutoLaunch } from "@/features/service/autoLaunch";
import { LANGUAGES, type Lang } from "@/frame/texts";
import { readPreventSleep, subscribePreventSleep, writePreventSleep } from "./power";
import { useGuardedSwitch } from "./switchRow";
import { useI18n } from "./texts";

const offered = Object.entries(LANGUAGES) as [Lang, string][];

/** Shown only when there is more than one language to choose from. */
export function LanguageRow() {
  const { t, lang, setLang } = useI18n();
  if (offered.length < 2) return null;
  return (
    <SettingRow
      icon={Languages}
      title={t("settings.lang.title")}
      description={t("settings.lang.desc")}
      control={
        <Segmented
          aria-label={t("settings.lang.title")}
          value={lang}
          onChange={setLang}
          options={offered.map(([value, label]) => ({ value, label }))}
        />
      }
    />
  );
}

/** Failures are silent here: the switch shows what the system reports afterwards. */
export function AutostartRow() {
  const { t } = useI18n();
  const { enabled, changing, setEnabled } = useAutoLaunch("settings.autoLaunch");
  return (
    <SettingRow
      icon={Sunrise}
      title={t("settings.autolaunch.title")}
      description={t("settings.autolaunch.desc")}
      control={
        <Switch
          aria-label={t("settings.autolaunch.title")}
          checked={!!enabled}
          disabled={changing}
          onChange={(on) => !changing && setEnabled(on)}
        />
      }
    />
  );
}

export function PreventSleepRow() {
  const { t } = useI18n();
  const { shown, setShown, busy, toggle } = useGuardedSwitch(writePreventSleep, readPreventSleep);
  useEffect(() => subscribePreventSleep(setShown), [setShown]);
  return (
    <SettingRow
      icon={Power}
      title={t("settings.preventAutomaticSleep.title")}
      description={t("settings.preventAutomaticSleep.desc")}
      control={
        <Switch
          aria-label={t("settings.preventAutomaticSleep.title")}
          checked={shown}
          disabled={busy}
          onChange={(on) => void toggle(on)}
        />
      }
    />
  );
}
