import { useQuery } from "@tanstack/react-query";
import { serviceApi } from "@/frame/service";
import { teamKeys, teamsApi } from "./api";

const FRESH_MS = 30_000;

export function useTeamList() {
  return useQuery({ queryKey: teamKeys.list, queryFn: serviceApi.teamWorkspaces });
}

export function useMembers(id: string) {
  return useQuery({ queryKey: teamKeys.members(id), queryFn: () => teamsApi.members(id) });
}

/** Only an owner reads a team's billing. */
export function useTeamBilling(id: string | null, enabled = true) {
  return useQuery({
    queryKey: teamKeys.billing(id ?? ""),
    queryFn: () => teamsApi.billing(id!),
    enabled: !!id && enabled,
    staleTime: FRESH_MS,
    refetchOnWindowFocus: true,
  });
}
