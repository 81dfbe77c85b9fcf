import { Blocks } from "lucide-react";
import { useEffect } from "react";
import { Badge, Tooltip } from "@/controls";
import { navigate, useCurrentView } from "@/frame/navigation";
import { NavItem } from "@/frame/shell";
import {
  type ContextWindowSummary,
  formatWindowSize,
  refreshContextWindowSummary,
  useContextWindowSummary,
} from "./contextWindowSummary";
import { FEATURES, isFeatureView, openFeature, showFeature } from "./features";
import { useI18n } from "./texts";
import { useMoreFeaturesLayout } from "./useLayout";

type T = ReturnType<typeof useI18n>["t"];

export function contextWindowTip(t: T, summary: ContextWindowSummary): string {
  const n = summary.peak.toLocaleString("en-US");
  const parts = [
    summary.mode === "perModel"
      ? t("ctxwin.nav.tipPerModel", { c: summary.count, n })
      : t("ctxwin.nav.tipGlobal", { n }),
  ];
  if (summary.overThreshold) {
    parts.push(t("ctxwin.nav.tipOver", { t: summary.threshold.toLocaleString("en-US") }));
  }
  return `${parts.join("；")}。`;
}

/** The sidebar's entries for the common features, and the one for the directory. */
export function MoreFeaturesNav() {
  const { t } = useI18n();
  const view = useCurrentView();
  const [layout] = useMoreFeaturesLayout();
  const summary = useContextWindowSummary();
  useEffect(() => void refreshContextWindowSummary(), []);

  const directory = (
    <NavItem
      icon={Blocks}
      label={t("nav.lab")}
      active={view === "lab" || (isFeatureView(view) && !layout.common.includes(view))}
      onClick={() => navigate("lab")}
    >
      {summary.adjusted && (
        <Badge tone={summary.overThreshold ? "warning" : "primary"} className="px-1.5 tabular-nums">
          {formatWindowSize(summary.peak)}
        </Badge>
      )}
    </NavItem>
  );
  return (
    <>
      {layout.common.map((key) => (
        <NavItem
          key={key}
          icon={FEATURES[key].icon}
          label={t(FEATURES[key].title)}
          active={view === key}
          onClick={() => openFeature(key, showFeature)}
        />
      ))}
      {summary.adjusted ? (
        <Tooltip text={contextWindowTip(t, summary)}>{directory}</Tooltip>
      ) : (
        directory
      )}
    </>
  );
}
