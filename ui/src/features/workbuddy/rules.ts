// Which providers the WorkBuddy page offers, and when applying has anything to do.

import { BUILT_IN, BUILT_IN_ENTRY, relayKeyOf, type RelayService } from "../relays/relay";
import { mergedModels, type RelayInjection } from "../relays/injection";
import type { ModelBinding, WorkBuddyStatus } from "./commands";

export const MAX_MODELS = 100;

export type Unavailable = "oauthPending" | "catalogUnavailable" | "configureModels" | "keyRequired";

export interface Candidate {
  id: string;
  service: RelayService;
  builtIn: boolean;
  models: ModelBinding[];
  unavailable?: Unavailable;
}

interface CandidateInputs {
  services: readonly RelayService[];
  /** Null while the service's model list is unknown. */
  defaultModels: readonly string[] | null;
  status: WorkBuddyStatus | null;
  injectionOf(relayKey: string): RelayInjection;
  /** Which of a relay's models report their reasoning. */
  reasoningOf(service: RelayService, models: string[]): Record<string, unknown>;
}

/** The service first, then every relay, each with the models that WorkBuddy would get. */
export function candidatesOf({
  services,
  defaultModels,
  status,
  injectionOf,
  reasoningOf,
}: CandidateInputs): Candidate[] {
  return [BUILT_IN_ENTRY, ...services].map((service) => {
    const isBuiltIn = service.id === BUILT_IN;
    const injection = injectionOf(relayKeyOf(service));
    const group = isBuiltIn || injection.enabled;
    const names = isBuiltIn
      ? [...(defaultModels ?? [])]
      : mergedModels(injection, defaultModels ?? []);
    const reasoning = isBuiltIn ? {} : reasoningOf(service, names);
    const applied = (model: string) =>
      status?.models.find((bound) => bound.providerId === service.id && bound.model === model);
    const models = names.map((model) => ({
      providerId: service.id,
      model,
      supportsToolCall: applied(model)?.supportsToolCall ?? true,
      supportsImages: applied(model)?.supportsImages ?? false,
      supportsReasoning: applied(model)?.supportsReasoning ?? Object.hasOwn(reasoning, model),
    }));
    let unavailable: Unavailable | undefined;
    if (service.oauth) unavailable = "oauthPending";
    else if (!service.hasApiKey) unavailable = "keyRequired";
    else if (group && defaultModels === null) unavailable = "catalogUnavailable";
    else if (names.length === 0) unavailable = "configureModels";
    return { id: service.id, service, builtIn: isBuiltIn, models, unavailable };
  });
}

export const appliedProviders = (status: WorkBuddyStatus | null) => [
  ...new Set((status?.models ?? []).map((model) => model.providerId)),
];

const sameModel = (a: ModelBinding, b: ModelBinding) =>
  a.providerId === b.providerId &&
  a.model === b.model &&
  a.supportsToolCall === b.supportsToolCall &&
  a.supportsImages === b.supportsImages &&
  a.supportsReasoning === b.supportsReasoning;

/** Whether the selection differs from what is applied. */
export function isChanged(
  selected: readonly string[],
  selectedModels: readonly ModelBinding[],
  status: WorkBuddyStatus | null,
): boolean {
  const applied = status?.models ?? [];
  const sortedSelected = [...selected].sort().join("\n");
  if (sortedSelected !== appliedProviders(status).sort().join("\n")) return true;
  if (selectedModels.length !== applied.length) return true;
  if (selectedModels.some((model, index) => !applied[index] || !sameModel(model, applied[index]))) {
    return true;
  }
  return applied.some((model) => !model.menuId);
}

export interface ApplyInputs {
  busy: boolean;
  status: WorkBuddyStatus | null;
  someSelectedUnavailable: boolean;
  loadingModels: boolean;
  missing: number;
  modelCount: number;
  changed: boolean;
}

export function canApply(inputs: ApplyInputs): boolean {
  const { status } = inputs;
  if (inputs.busy || !status || status.foreignOwner || status.conflictCount > 0) return false;
  if (inputs.someSelectedUnavailable || inputs.loadingModels || inputs.missing > 0) return false;
  if (inputs.modelCount === 0 || inputs.modelCount > MAX_MODELS) return false;
  const nothingToDo =
    !inputs.changed &&
    !status.needsUpdate &&
    status.appliedCount === inputs.modelCount &&
    status.appliedCount > 0 &&
    status.running &&
    !status.pending;
  return !nothingToDo;
}
