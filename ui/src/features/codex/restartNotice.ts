// Codex reads its configuration when it starts. This is what a running one has yet to see.

import { create } from "zustand";

export const useRestartNeeded = create(() => false);

export const markRestartNeeded = () => useRestartNeeded.setState(true);

export interface AddedModels {
  models: string[];
  /** The process ids of the app servers that have not loaded them. */
  appServers: number[];
}

/** The models that were added to the menu while app servers ran. Null when there are none. */
export const useAddedModels = create<AddedModels | null>(() => null);

let waiting: { model: string; appServer: number }[] = [];

/** Takes a list that has only grown or only shrunk. */
function publish(next: typeof waiting): void {
  if (next.length === waiting.length) return;
  waiting = next;
  const models = [...new Set(next.map(({ model }) => model))];
  const appServers = [...new Set(next.map(({ appServer }) => appServer))];
  useAddedModels.setState(next.length > 0 ? { models, appServers } : null, true);
}

export const addedModelsNotice = {
  getSnapshot: useAddedModels.getState,

  record(models: string[], processIds: number[]): void {
    const next = [...waiting];
    for (const appServer of processIds.filter((id) => Number.isInteger(id) && id > 0)) {
      for (const model of models.filter(Boolean)) {
        const known = next.some((pair) => pair.model === model && pair.appServer === appServer);
        if (!known) next.push({ model, appServer });
      }
    }
    publish(next);
  },

  /** Forgets the app servers that have ended. */
  reconcile: (running: number[]) =>
    publish(waiting.filter(({ appServer }) => running.includes(appServer))),

  /** Clears the notice, unless it has changed since the user saw it. */
  dismiss(seen: AddedModels): void {
    if (seen === useAddedModels.getState()) publish([]);
  },

  clear: () => publish([]),
};

export function recordAddedModels(models: string[], runningAppServers: number[]): void {
  if (models.length === 0 || runningAppServers.length === 0) return;
  markRestartNeeded();
  addedModelsNotice.record(models, runningAppServers);
}

export function clearRestartNotice(): void {
  addedModelsNotice.clear();
  useRestartNeeded.setState(false);
}
