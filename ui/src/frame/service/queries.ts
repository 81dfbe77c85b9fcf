// The service data that several screens share.

import { useQuery, type UseQueryResult } from "@tanstack/react-query";
import { useEffect } from "react";
import {
  PERSONAL_WORKSPACE,
  selectWorkspace,
  useSelectedWorkspaceId,
  useWorkspaceSwitching,
} from "@/frame/session/workspace";
import { serviceApi } from "./api";
import type { AccountOverview, UsageRange, UsageSummary } from "./records";

const FRESH_MS = 30_000;
const REFETCH_MS = 60_000;
const REFETCH_SPREAD_MS = 30_000;

/** Key prefixes, to invalidate by. */
export const serviceKeys = {
  account: ["account"],
  accountOverview: ["account", "overview"],
  accountDevices: ["account-devices"],
  usageSummary: ["usage-summary"],
  teamWorkspaces: ["team-workspaces"],
  upstreamStatus: ["upstream-status"],
  pricing: ["pricing"],
} as const;

const drawnIntervals = new WeakMap<object, number>();

/**
 * Keeps clients from polling in step. The interval is drawn once for each state of the query:
 * a new number at every render would restart the timer each time.
 */
function spreadInterval({ state }: { state: object }): number {
  const interval = drawnIntervals.get(state) ?? REFETCH_MS + Math.random() * REFETCH_SPREAD_MS;
  drawnIntervals.set(state, interval);
  return interval;
}

/** The key of the selected workspace's overview, for a change that writes into it. */
export const useAccountOverviewKey = () => [
  ...serviceKeys.accountOverview,
  useSelectedWorkspaceId(),
];

/** A view of the selected workspace's overview. All views share one request. */
export function useAccountOverview<T = AccountOverview>(
  select?: (overview: AccountOverview) => T,
  enabled = true,
): UseQueryResult<T> {
  return useQuery({
    queryKey: useAccountOverviewKey(),
    queryFn: serviceApi.accountOverview,
    select,
    enabled,
    staleTime: FRESH_MS,
    refetchInterval: spreadInterval,
    refetchOnWindowFocus: true,
  });
}

export const useAccount = () => useAccountOverview((overview) => overview.account);
export const useSubscription = () => useAccountOverview((overview) => overview.subscription);

export function useUsageSummary(
  range: UsageRange,
  enabled = true,
): UseQueryResult<UsageSummary | null> {
  const isToday = range === "today";
  const today = useAccountOverview((overview) => overview.usage, enabled && isToday);
  const other = useQuery({
    queryKey: [...serviceKeys.usageSummary, useSelectedWorkspaceId(), range],
    queryFn: () => serviceApi.usageSummary(range),
    enabled: enabled && !isToday,
  });
  return isToday ? today : other;
}

export function useUpstreamStatus(enabled = true) {
  return useQuery({
    queryKey: serviceKeys.upstreamStatus,
    queryFn: serviceApi.upstreamStatus,
    enabled,
    refetchInterval: REFETCH_MS,
    refetchOnWindowFocus: true,
  });
}

export function useAccountDevices() {
  return useQuery({
    queryKey: serviceKeys.accountDevices,
    queryFn: serviceApi.accountDevices,
    staleTime: FRESH_MS,
    refetchOnWindowFocus: true,
  });
}

export function usePricing() {
  return useQuery({ queryKey: serviceKeys.pricing, queryFn: serviceApi.pricing });
}

/** The selected workspace. Once the team list has loaded, the service's choice wins over ours. */
export function useWorkspaceSelection() {
  const selectedId = useSelectedWorkspaceId();
  const switching = useWorkspaceSwitching();
  const {
    data: list,
    error: listError,
    refetch: refetchTeams,
  } = useQuery({
    queryKey: serviceKeys.teamWorkspaces,
    queryFn: serviceApi.teamWorkspaces,
  });

  useEffect(() => {
    if (!list || switching) return;
    const active = list.workspaces.find(({ id }) => id === list.activeWorkspaceId);
    selectWorkspace(active?.id ?? PERSONAL_WORKSPACE);
  }, [list, selectedId, switching]);

  const workspaces = list?.workspaces ?? [];
  const selectedTeam = workspaces.find(({ id }) => id === selectedId) ?? null;
  return {
    workspaces,
    selectedId,
    selectedTeam,
    isPersonal: !selectedTeam,
    canManageBilling: !selectedTeam || selectedTeam.role === "owner",
    // A team chosen before whose list has not come, or could not be read: not the personal space.
    teamUnknown: selectedId !== PERSONAL_WORKSPACE && !selectedTeam,
    teamsError: list ? null : listError,
    refetchTeams,
  };
}
