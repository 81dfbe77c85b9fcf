import { FeatureHeader, FeaturePage, Section } from "@/controls";
import { SignOutRow } from "@/features/login/SignOut";
import { useService } from "@/features/service/service";
import { AppearanceRow } from "./AppearanceRow";
import { useI18n } from "./texts";

export function SettingsView() {
  const { t } = useI18n();
  const thirdPartySwitcher = useService(({ applied }) => applied?.thirdPartySwitcher);
  return (
    <FeaturePage>
      <FeatureHeader title={t("settings.title")} back={false} />
      <Section title={t("settings.section.general")}>
        <AppearanceRow />
      </Section>
      <Section title={t("settings.section.accountActions")}>
        <SignOutRow thirdPartySwitcher={thirdPartySwitcher} />
      </Section>
    </FeaturePage>
  );
}
