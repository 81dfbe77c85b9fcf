import { StatusDot } from "@/controls";
import { useViewLink } from "@/frame/navigation";
import { indicatorText, useUpstreamStatus } from "@/frame/service";
import { useAuth } from "@/frame/session";
import { StatusBarItem } from "@/frame/shell";
import { useI18n } from "./texts";
import { tipLines } from "./tipLines";
import { INDICATOR_TONES, upstreamIndicator } from "./upstream";

export function UpstreamBadge() {
  const { t } = useI18n();
  const { session } = useAuth();
  const { data, isError, dataUpdatedAt } = useUpstreamStatus();
  const openDetails = useViewLink("connection", "upstream-status");

  // Judged as of the last poll, so that an answer ages even when the service keeps repeating it.
  const indicator = upstreamIndicator(isError ? undefined : data, dataUpdatedAt);
  const text = indicatorText(indicator);
  const tip = tipLines(
    `${t("relay.pop.official")} · ${text}`,
    t("relay.pop.sourceHint"),
    session ? openDetails && t("relay.pop.viewInApp") : t("relay.pop.loginToView"),
  );
  return (
    <StatusBarItem tip={tip} onClick={openDetails}>
      <StatusDot tone={INDICATOR_TONES[indicator]} />
      OpenAI
      <span className="max-lg:hidden">{text}</span>
    </StatusBarItem>
  );
}
