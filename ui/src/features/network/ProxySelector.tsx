import { useMutation } from "@tanstack/react-query";
import { Globe, Info } from "lucide-react";
import { HoverCard, Notice, ReadFailedNotice, Select, SettingRow, Switch } from "@/controls";
import { networkProxyApi, type ProxyMode, useProxyPreference } from "./commands";
import { useI18n } from "./texts";

interface ProxySelectorProps {
  disabled?: boolean;
  /** Lets the surrounding view hold its own controls still during a switch. */
  onBusyChange?(busy: boolean): void;
}

function useProxyChoice({ disabled, onBusyChange }: ProxySelectorProps) {
  const { t } = useI18n();
  const preference = useProxyPreference();
  const save = useMutation({
    mutationFn: (mode: ProxyMode) => networkProxyApi.set(mode),
    onMutate: () => onBusyChange?.(true),
    onSettled: () => onBusyChange?.(false),
  });
  const mode = preference.data?.mode;
  return {
    mode,
    readFailed: preference.isError,
    // A switch that runs is not a reason to disable the control: that would take the keyboard's
    // focus away from it. A choice made meanwhile is let go instead.
    locked: disabled || !mode,
    choose(next: ProxyMode) {
      if (next !== mode && !save.isPending) save.mutate(next);
    },
    failures: (
      <>
        {save.isError && <Notice>{t("networkProxy.saveFailed")}</Notice>}
        {preference.isError && (
          <ReadFailedNotice message={t("networkProxy.readFailed")} onRetry={preference.refetch} />
        )}
      </>
    ),
  };
}

/** The full form, for the settings. */
export function ProxySettingRow(props: ProxySelectorProps) {
  const { t } = useI18n();
  const { mode, locked, choose, failures } = useProxyChoice(props);
  return (
    <SettingRow
      icon={Globe}
      title={t("networkProxy.system")}
      description={t("networkProxy.desc")}
      control={
        <Switch
          aria-label={t("networkProxy.system")}
          checked={mode === "system"}
          disabled={locked}
          onChange={(on) => choose(on ? "system" : "direct")}
        />
      }
    >
      <div className="space-y-1 border-t pt-3 text-xs text-muted-foreground">
        <p>{t("networkProxy.scope")}</p>
        {mode === "system" && <p>{t("networkProxy.systemNote")}</p>}
      </div>
      {failures}
    </SettingRow>
  );
}

/** The compact form, for wherever a connection may fail. */
export function ProxySelector(props: ProxySelectorProps) {
  const { t } = useI18n();
  const { mode, readFailed, locked, choose, failures } = useProxyChoice(props);
  const unknown = t(readFailed ? "networkProxy.unread" : "networkProxy.reading");
  const option = (value: ProxyMode) => ({ value, label: t(`networkProxy.${value}`) });
  return (
    <div className="space-y-2">
      <div className="flex items-center justify-between gap-3 text-xs">
        <HoverCard
          align="start"
          className="text-muted-foreground"
          content={<p className="max-w-64 text-xs">{t("networkProxy.info")}</p>}
        >
          {t("networkProxy.label")}
          <Info className="size-3" />
        </HoverCard>
        <Select<ProxyMode>
          aria-label={t("networkProxy.label")}
          size="sm"
          className="w-40"
          value={mode ?? "system"}
          options={
            mode ? [option("system"), option("direct")] : [{ value: "system", label: unknown }]
          }
          disabled={locked}
          onChange={choose}
        />
      </div>
      {failures}
    </div>
  );
}
