import type { ReactNode } from "react";
import { FeatureHeader, FeaturePage, Section } from "@/controls";
import { SignOutRow } from "@/features/login/SignOut";
import { useService } from "@/features/service/service";
import { AppearanceRow } from "./AppearanceRow";
import { useI18n } from "./texts";

/** `sections` come from other features, between the general ones and the account actions. */
export function SettingsView({ sections }: { sections?: ReactNode }) {
  const { t } = useI18n();
  const thirdPartySwitcher = useService(({ applied }) => applied?.thirdPartySwitcher);
  return (
    <FeaturePage>
      <FeatureHeader title={t("settings.title")} back={false} />
      <Section title={t("settings.section.general")}>
        <AppearanceRow />
      </Section>
      {sections}
      <Section title={t("settings.section.accountActions")}>
        <SignOutRow thirdPartySwitcher={thirdPartySwitcher} />
      </Section>
    </FeaturePage>
  );
}
