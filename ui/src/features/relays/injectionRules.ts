// What the injection panel decides from the account, the selection and the default models.

import type { AccountOverview } from "@/frame/service/records";
import type { DefaultModels } from "./defaultModels";
import { type InjectionSettings, mergedModels } from "./injection";
import { type RelayService, relayKeyOf } from "./relay";

export type InjectAccess = "eligible" | "checking" | "unavailable" | "required";

/** Inject mode needs a subscription or credit: the tool's own side requests go to the service. */
export function injectAccess(
  overview: AccountOverview | undefined,
  { loading, failed }: { loading: boolean; failed: boolean },
): InjectAccess {
  if (!overview && loading) return "checking";
  if (failed || !overview?.account || !overview.subscription) return "unavailable";
  const { account, subscription } = overview;
  const wallet = (subscription as { walletBalanceFen?: number }).walletBalanceFen ?? 0;
  return subscription.active || wallet > 0 || account.balance.amountFen > 0
    ? "eligible"
    : "required";
}

export interface RelayCount {
  count: number;
  /** False while the default models, which the relay offers, are not known. */
  exact: boolean;
}

export function countOf(
  relay: Pick<RelayService, "id" | "slugKey">,
  selection: InjectionSettings,
  defaultModels: readonly string[] | null,
): RelayCount {
  const entry = selection.get(relayKeyOf(relay));
  if (!entry) return { count: 0, exact: true };
  const useDefaults = entry.enabled && defaultModels !== null;
  return {
    count: mergedModels({ ...entry, enabled: useDefaults }, defaultModels ?? []).length,
    exact: !entry.enabled || defaultModels !== null,
  };
}

export function totals(
  relays: readonly RelayService[],
  selection: InjectionSettings,
  defaultModels: readonly string[] | null,
) {
  const chosen = relays.filter((relay) => selection.has(relayKeyOf(relay)));
  const counts = chosen.map((relay) => countOf(relay, selection, defaultModels));
  return {
    relays: chosen,
    models: counts.reduce((sum, { count }) => sum + count, 0),
    exact: counts.every(({ exact }) => exact),
  };
}

/** What went wrong with the service's model list, said wherever the list is offered. */
export function defaultModelsProblem(
  { models, fetchFailed, syncFailed }: DefaultModels,
  serviceActive: boolean,
) {
  if (fetchFailed) {
    return models ? "catalogInject.defaultModelsStale" : "catalogInject.defaultModelsUnavailable";
  }
  return syncFailed && serviceActive ? "catalogInject.syncFailed" : null;
}
