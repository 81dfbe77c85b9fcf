import { Logo, Select, StatusDot } from "@/controls";
import type { UsageScope } from "./scope";
import { useI18n } from "./texts";

/** Shows nothing while the service is the only provider. */
export function ScopeSelector({ scope, setScope, tabs, showTabs }: UsageScope) {
  const { t } = useI18n();
  if (!showTabs) return null;
  return (
    <Select
      aria-label={t("usage.scope.label")}
      size="sm"
      className="w-44"
      hideDescriptionInTrigger
      value={scope}
      onChange={setScope}
      options={tabs.map(({ key, label, thirdParty }) => ({
        value: key,
        label,
        description: t(thirdParty ? "usage.scope.custom" : "usage.scope.builtIn"),
        leading: thirdParty ? <StatusDot tone="warning" /> : <Logo className="size-4" />,
      }))}
    />
  );
}
