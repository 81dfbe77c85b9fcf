// Brings Codex's model menu, and the gateway's routes for it, into line with the relay settings.

import { contextWindowApi } from "@/features/codex/commands";
import { recordAddedModels } from "@/features/codex/restartNotice";
import { isCancellation, type OperationToken } from "@/frame/operations";
import { reportFailure } from "@/frame/service";
import {
  catalogApi,
  type CatalogApplied,
  type CatalogRoute,
  type CatalogSpec,
  customRelayApi,
} from "./commands";
import { defaultModelsStore } from "./defaultModels";
import { type InjectionSettings, mergedModels } from "./injection";
import { reasoningMapFor } from "./reasoning";
import { isRetired, relayKeyOf, relayLabel, type RelayService } from "./relay";
import { forgetRelayInjection, injectionSelection, readRelayMode } from "./settings";

/** Null when no catalog was written. */
type Outcome = CatalogApplied | null;

async function planRelays(selection: InjectionSettings, defaultModels: readonly string[]) {
  const specs: CatalogSpec[] = [];
  const routes: CatalogRoute[] = [];
  if (selection.size === 0) return { specs, routes };

  for (const relay of (await customRelayApi.read()).services) {
    const relayKey = relayKeyOf(relay);
    const entry = selection.get(relayKey);
    if (!entry || isRetired(relay)) continue;
    const label = relayLabel(relay);
    specs.push({
      relayKey,
      relayLabel: label,
      includeDefaultModels: entry.enabled,
      defaultModels,
      customModels: entry.customModels,
      modelReasoning: reasoningMapFor(
        relay.baseUrl,
        mergedModels(entry, defaultModels),
        entry.modelReasoning,
      ),
    });
    const { baseUrl, apiKey } = await customRelayApi.readSecret(relay.id);
    routes.push({ relayKey, upstream: { baseUrl, apiKey, relayId: relay.id, label } });
  }
  return { specs, routes };
}

/** Context windows for single models live in the catalog, so they alone call for one. */
const hasPerModelWindows = () =>
  contextWindowApi.read().then(
    ({ mode, perModel }) => mode === "perModel" && Object.keys(perModel).length > 0,
    () => false,
  );

async function writeCatalog(token: OperationToken, defaults: readonly string[]): Promise<Outcome> {
  const inject = readRelayMode() === "inject";
  const selection = inject ? injectionSelection() : new Map();
  const { specs, routes } = await planRelays(selection, defaults);
  const needed = specs.length > 0 || defaults.length > 0 || (await hasPerModelWindows());

  // Routes come before the entries that need them, and go after them.
  const routesFirst = inject && (needed || selection.size > 0);
  const writeRoutes = () => token.write(() => catalogApi.setRoutes(routes));
  if (routesFirst) await writeRoutes();
  const outcome = await token.write<Outcome>(() =>
    needed ? catalogApi.apply(specs, defaults) : catalogApi.clear().then(() => null),
  );
  if (!routesFirst) await writeRoutes();
  return outcome;
}

async function isDue(token: OperationToken, defaults: readonly string[]): Promise<boolean> {
  const { managed, refreshNeeded } = await catalogApi.refreshStatus();
  token.check();
  return managed && (refreshNeeded || !defaultModelsStore.isApplied(defaults));
}

async function synchronise(token: OperationToken, onlyWhenDue: boolean): Promise<Outcome> {
  token.check();
  const defaults = (await defaultModelsStore.load()) ?? [];
  if (onlyWhenDue && !(await isDue(token, defaults))) return null;

  const outcome = await writeCatalog(token, defaults);
  token.check();
  defaultModelsStore.markApplied(defaults);
  if (outcome) recordAddedModels(outcome.addedModels, outcome.runningAppServers);
  return outcome;
}

/** The synchronisation that was asked for last, until it settles. */
let latest: { token: OperationToken; run: Promise<Outcome> } | undefined;

function enqueue(token: OperationToken, onlyWhenDue: boolean): Promise<Outcome> {
  if (latest?.token === token && token.isCurrent()) return latest.run;
  const run: Promise<Outcome> = Promise.allSettled([latest?.run])
    .then(() => synchronise(token, onlyWhenDue))
    .finally(() => {
      if (latest?.run === run) latest = undefined;
    });
  latest = { token, run };
  return run;
}

export const syncCodexCatalog = (token: OperationToken) => enqueue(token, false);

/** Never fails: a failure is only reported. */
export async function syncCodexCatalogReporting(token: OperationToken): Promise<void> {
  try {
    await syncCodexCatalog(token);
  } catch (error) {
    if (!isCancellation(error)) reportFailure(error, { path: "catalog.sync" });
  }
}

/** Writes our catalog anew if it is in use and what it was made from has changed. */
export async function refreshCatalogIfDue(
  token: OperationToken,
  forceModels = false,
): Promise<Outcome> {
  try {
    token.check();
    await defaultModelsStore.load(forceModels);
    token.check();
    const outcome = await enqueue(token, true);
    defaultModelsStore.setSyncFailed(false);
    return outcome;
  } catch (error) {
    if (!isCancellation(error)) defaultModelsStore.setSyncFailed(true);
    throw error;
  }
}

/** Takes a relay that has been deleted out of the menu. */
export async function forgetRelayAndResync(relay: RelayService, token: OperationToken) {
  if (!token.isCurrent()) return;
  const hadEntry = forgetRelayInjection(relayKeyOf(relay));
  if (hadEntry && readRelayMode() === "inject") await syncCodexCatalogReporting(token);
}
