import { Section } from "@/controls";
import { DevicesCard } from "./DevicesCard";
import { PhoneCard } from "./PhoneCard";
import { useI18n } from "./texts";

/** The settings' account section: the number that signs in, and where it is signed in. */
export function AccountSettings() {
  const { t } = useI18n();
  return (
    <Section title={t("settings.section.account")}>
      <PhoneCard />
      <DevicesCard />
    </Section>
  );
}
