import { useQuery } from "@tanstack/react-query";
import { customRelayApi } from "./commands";

export const RELAY_SUMMARY_KEY = ["custom-relay-summary"];

/** The signed-in user's relays, read anew for each view that shows them. */
export const useRelaySummary = () =>
  useQuery({ queryKey: RELAY_SUMMARY_KEY, queryFn: customRelayApi.read });
