// Whose usage is shown: the service's, or one custom relay's.

import { useEffect } from "react";
import { create } from "zustand";
import { useRelaySummary } from "@/features/relays/queries";
import { BUILT_IN, BUILT_IN_ENTRY, relayLabel, type RelayService } from "@/features/relays/relay";
import { storedText } from "@/frame/storage";
import { type UsageRollupDay, type UsageRollupLine, useUsageRollups } from "./commands";
import { type DateRange, linesIn } from "./rollups";
import { translate } from "./texts";

export interface ScopeTab {
  key: string;
  label: string;
  thirdParty: boolean;
}

/** The relays that `lines` mention, each under the last name that it had. */
function relaysSeenIn(lines: UsageRollupLine[]): Map<string, string> {
  const labels = new Map<string, string>();
  for (const { upstreamId, upstreamLabel } of lines) {
    if (!upstreamId) continue;
    const known = labels.get(upstreamId) ?? translate("usage.scope.unnamed");
    labels.set(upstreamId, upstreamLabel || known);
  }
  return labels;
}

/** A deleted relay is offered while the range has its usage, or while it is chosen and has any. */
export function scopeTabs(
  relays: RelayService[],
  days: UsageRollupDay[],
  range: DateRange,
  scope: string,
): ScopeTab[] {
  const everSeen = relaysSeenIn(days.flatMap(({ lines }) => lines));
  const candidates = [
    ...[BUILT_IN_ENTRY, ...relays].map((relay) => [relay.id, relayLabel(relay)] as const),
    ...relaysSeenIn(linesIn(days, range)),
    ...[...everSeen].filter(([key]) => key === scope),
  ];
  return candidates
    .filter(([key], index) => candidates.findIndex(([other]) => other === key) === index)
    .map(([key, label]) => ({ key, label, thirdParty: key !== BUILT_IN }));
}

const storedScope = storedText("pelmora.usageScope");
const useScopeKey = create(() => storedScope.read() || BUILT_IN);

function setScope(scope: string): void {
  storedScope.write(scope === BUILT_IN ? null : scope);
  useScopeKey.setState(scope);
}

export function useUsageScope(range: DateRange) {
  const scope = useScopeKey();
  const rollups = useUsageRollups();
  const relays = useRelaySummary();
  const days = rollups.data ?? [];
  const tabs = scopeTabs(relays.data?.services ?? [], days, range, scope);

  const offered = tabs.some(({ key }) => key === scope);
  const gone = !offered && !rollups.isPending && !relays.isPending;
  useEffect(() => {
    if (gone) setScope(BUILT_IN);
  }, [gone]);

  return {
    scope,
    setScope,
    tabs,
    days,
    showTabs: tabs.length > 1,
    /** The figures to show are the gateway's own, not the service's. */
    relayView: offered && scope !== BUILT_IN,
  };
}

export type UsageScope = ReturnType<typeof useUsageScope>;
