// What keeps the user aware that requests bypass our service.

import { ShieldAlert } from "lucide-react";
import { useEffect } from "react";
import { Tooltip } from "@/controls";
import { appWindow } from "@/frame/bridge";
import { useViewLink } from "@/frame/navigation";
import { StatusBarDivider, StatusBarItem } from "@/frame/shell";
import { useRelayIndicator } from "./settings";
import { useI18n } from "./texts";

export function RelayHeaderChip() {
  const { t } = useI18n();
  const relay = useRelayIndicator();
  const openRelays = useViewLink("customrelay");
  if (!relay) return null;

  const description = t(relay.inject ? "relayMode.injectDesc" : "relayMode.activeDesc");
  return (
    <>
      <Tooltip text={`${description}\n\n${t("relayMode.usageNote")}`}>
        <button
          type="button"
          onClick={openRelays}
          className="flex h-7 min-w-0 max-w-64 items-center gap-1.5 rounded-full border border-warning/25 bg-warning/10 px-3 text-xs font-medium text-warning transition-colors hover:bg-warning/20"
        >
          <ShieldAlert className="size-3.5" />
          <span className="truncate">{`${t("relayMode.chip")} · ${relay.name}`}</span>
        </button>
      </Tooltip>
      <span className="truncate text-xs text-muted-foreground max-lg:hidden">
        {t(relay.inject ? "relayMode.headerNoteInject" : "relayMode.headerNote")}
      </span>
    </>
  );
}

export function RelayStatusChip() {
  const { t } = useI18n();
  const relay = useRelayIndicator();
  const openRelays = useViewLink("customrelay");
  if (!relay) return null;

  const tip = t(relay.inject ? "relayMode.footerTipInject" : "relayMode.footerTip");
  return (
    <>
      <StatusBarItem tip={tip} onClick={openRelays} className="text-warning">
        <span className="max-w-48 truncate">{`${t("relayMode.chip")} · ${relay.name}`}</span>
      </StatusBarItem>
      <StatusBarDivider />
    </>
  );
}

const TITLE_SEPARATOR = " — ";
let titleChanges = Promise.resolve();

function setTitleSuffix(suffix: string | null): void {
  titleChanges = titleChanges
    .then(async () => {
      const [base = ""] = (await appWindow.title()).split(TITLE_SEPARATOR);
      await appWindow.setTitle(suffix ? base + TITLE_SEPARATOR + suffix : base);
    })
    .catch(() => {});
}

/** Tints the page, and says so in the window's title. */
export function RelayWindowMarks() {
  const { t } = useI18n();
  const relay = useRelayIndicator();
  const suffix =
    relay && (relay.inject ? t("relayMode.windowTitleInject") : t("relayMode.windowTitle", relay));

  useEffect(() => {
    setTitleSuffix(suffix);
    if (!suffix) return;
    const { dataset } = document.documentElement;
    dataset.relaySource = "custom";
    return () => {
      delete dataset.relaySource;
      setTitleSuffix(null);
    };
  }, [suffix]);

  return null;
}
