export { serviceApi } from "./api";
export {
  ApiError,
  errorMessage,
  errorText,
  isRelayOffline,
  lastStepError,
  RelayOfflineError,
  type StepState,
} from "./errors";
export * from "./queries";
export type * from "./records";
export {
  installGlobalErrorHooks,
  reportClientError,
  reportFailure,
  reportUnexpected,
} from "./reports";
export * from "./statusTexts";
export { clientHeaders, pingRoute, routeFetch, type RouteResponse } from "./transport";
