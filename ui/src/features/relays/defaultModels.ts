// The models that the service offers. The last known list is kept, for starting while offline.

import { createStore, useStore } from "zustand";
import { shallow } from "zustand/shallow";
import { reportFailure, serviceApi } from "@/frame/service";
import { storedJson } from "@/frame/storage";
import { cleanModelList } from "./relay";

export const FRESH_MS = 60_000;

/** Null when it has never been fetched. */
type ModelList = readonly string[] | null;

export interface DefaultModels {
  models: ModelList;
  loading: boolean;
  fetchFailed: boolean;
  /** The last attempt to bring the list into Codex's menu failed. */
  syncFailed: boolean;
}

const cache = storedJson<ModelList>("pelmora.catalogDefaultModels", (value) =>
  Array.isArray(value) ? cleanModelList(value) : null,
);

export class DefaultModelsStore {
  readonly state = createStore<DefaultModels>(() => ({
    models: cache.read(),
    loading: false,
    fetchFailed: false,
    syncFailed: false,
  }));
  #inFlight: Promise<ModelList> | undefined;
  // On the monotonic clock: a system clock put back must not keep an old list fresh for as long.
  #startedAt = -Infinity;
  #applied: ModelList = null;

  /** Never fails: when the service does not answer, the last list stays. */
  load(force = false): Promise<ModelList> {
    if (this.#inFlight) return this.#inFlight;
    const fresh = performance.now() - this.#startedAt < FRESH_MS;
    if (fresh && !force) return Promise.resolve(this.state.getState().models);

    this.#startedAt = performance.now();
    this.state.setState({ loading: true });
    return (this.#inFlight = this.#fetch().then(() => {
      this.#inFlight = undefined;
      this.state.setState({ loading: false });
      return this.state.getState().models;
    }));
  }

  /** Whether this is the list that Codex's menu was last written with. */
  isApplied(models: ModelList): boolean {
    return shallow(models, this.#applied);
  }

  markApplied(models: readonly string[]): void {
    this.#applied = [...models];
    this.setSyncFailed(false);
  }

  setSyncFailed(syncFailed: boolean): void {
    if (syncFailed !== this.state.getState().syncFailed) this.state.setState({ syncFailed });
  }

  async #fetch(): Promise<void> {
    try {
      const fetched = cleanModelList((await serviceApi.relayModels()).models.map(({ id }) => id));
      const known = this.state.getState().models;
      cache.write(fetched);
      this.state.setState({
        models: shallow(known, fetched) ? known : fetched,
        fetchFailed: false,
      });
    } catch (error) {
      reportFailure(error, { path: "catalog.models" });
      this.state.setState({ fetchFailed: true });
    }
  }
}

export const defaultModelsStore = new DefaultModelsStore();

export const useDefaultModels = () => useStore(defaultModelsStore.state);
