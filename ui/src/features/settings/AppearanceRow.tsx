import { Monitor, Moon, Palette, Sun } from "lucide-react";
import { Segmented, SettingRow } from "@/controls";
import { useThemeMode } from "@/frame/theme/mode";
import { useI18n } from "./texts";

export function AppearanceRow() {
  const { t } = useI18n();
  const [mode, setMode] = useThemeMode();
  return (
    <SettingRow
      icon={Palette}
      title={t("settings.theme.title")}
      description={t("settings.theme.desc")}
      control={
        <Segmented
          aria-label={t("settings.theme.title")}
          value={mode}
          onChange={setMode}
          options={[
            { value: "system", label: t("settings.theme.system"), icon: Monitor },
            { value: "light", label: t("settings.theme.light"), icon: Sun },
            { value: "dark", label: t("settings.theme.dark"), icon: Moon },
          ]}
        />
      }
    />
  );
}
