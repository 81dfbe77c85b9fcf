import { type ReactNode, useRef } from "react";
import { FeatureHeader, FeaturePage, Section } from "@/controls";
import { SignOutRow } from "@/features/login/SignOut";
import { useViewFocus } from "@/frame/navigation";
import { useService } from "@/features/service/service";
import { AppearanceRow } from "./AppearanceRow";
import { AutostartRow, LanguageRow, PreventSleepRow } from "./PreferenceRows";
import { useI18n } from "./texts";

/** The cards that other features place in the settings. A section without cards is left out. */
export interface SettingsCards {
  /** The account and its teams. */
  account?: ReactNode;
  /** The invoice titles; the focus "invoice" scrolls to them. */
  invoice?: ReactNode;
  /** How this program reaches the network. */
  networkProxy?: ReactNode;
  /** Shown by the notifications while they are refused. */
  notifications?: ReactNode;
  /** Where the account is signed in. */
  devices?: ReactNode;
  /** The switch of the pet on the desktop. */
  desktopPet?: ReactNode;
}

export function SettingsView({
  account,
  invoice,
  networkProxy,
  notifications,
  devices,
  desktopPet,
}: SettingsCards) {
  const { t } = useI18n();
  const invoiceSection = useRef<HTMLDivElement>(null);
  useViewFocus("invoice", () =>
    invoiceSection.current?.scrollIntoView?.({ behavior: "smooth", block: "start" }),
  );
  const thirdPartySwitcher = useService(({ applied }) => applied?.thirdPartySwitcher);
  return (
    <FeaturePage>
      <FeatureHeader title={t("settings.title")} back={false} />
      {account && <Section title={t("settings.section.accountTeam")}>{account}</Section>}
      {invoice && (
        <div ref={invoiceSection}>
          <Section title={t("settings.section.invoice")}>{invoice}</Section>
        </div>
      )}
      <Section title={t("settings.section.general")}>
        <AppearanceRow />
        <LanguageRow />
        {networkProxy}
        <AutostartRow />
        <PreventSleepRow />
        {desktopPet}
        {notifications}
      </Section>
      {devices && <Section title={t("settings.section.devices")}>{devices}</Section>}
      <Section title={t("settings.section.accountActions")}>
        <SignOutRow thirdPartySwitcher={thirdPartySwitcher} />
      </Section>
    </FeaturePage>
  );
}
