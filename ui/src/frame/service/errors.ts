import { translate } from "@/frame/texts";

export interface ApiFailure {
  /** "business": the service refused with a sentence for the user. "parse": the body is no JSON. */
  kind: "business" | "http" | "parse";
  /** The service's error code, else "http_" and the status, or "parse_error". */
  code: string;
  status: number;
  /** The service's message, else the start of the body. */
  detail: string;
  path: string;
  method: string;
}

/** A service call that was answered, but not with success. Its message is the text to show. */
export class ApiError extends Error implements ApiFailure {
  override readonly name = "ApiError";
  declare readonly kind: ApiFailure["kind"];
  declare readonly code: string;
  declare readonly status: number;
  declare readonly detail: string;
  declare readonly path: string;
  declare readonly method: string;

  constructor(message: string, failure: ApiFailure) {
    super(message);
    Object.assign(this, failure);
  }
}

/** The service could not be reached. */
export class RelayOfflineError extends Error {
  override readonly name = "RelayOfflineError";

  constructor() {
    super(translate("error.network"));
  }
}

export function isRelayOffline(error: unknown): error is RelayOfflineError {
  return error instanceof RelayOfflineError;
}

/** Whether a service call failed with this error, and has thus reported what is worth reporting. */
export function isServiceError(error: unknown): error is ApiError | RelayOfflineError {
  return error instanceof ApiError || isRelayOffline(error);
}

/** The text to show for an error. */
export function errorText(error: unknown): string {
  return isServiceError(error) ? error.message : translate("error.unexpected");
}

/** An error's own words, for diagnostics. */
export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error ?? "");
}

/** A call's state as a mutation keeps it: when it was last started (0 once reset) and its failure. */
export interface StepState<E = Error> {
  submittedAt: number;
  error: E | null;
}

/**
 * The failure to show in a box that several calls share: that of the call started last, or none
 * when it went through. An earlier failure of another call no longer tells why anything failed.
 */
export function lastStepError<E>(...steps: StepState<E>[]): E | null {
  let last: StepState<E> | undefined;
  for (const step of steps) {
    if (step.submittedAt > 0 && (!last || step.submittedAt > last.submittedAt)) last = step;
  }
  return last?.error ?? null;
}
