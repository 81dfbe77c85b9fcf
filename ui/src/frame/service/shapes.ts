/**
 * Tests of an answer's members, for the `accepts` of a call: what a screen reads of an answer must
 * be there, of the kind it reads it as, and anything else may be.
 */
import { isRecord } from "@/frame/storage";

export { isRecord };

export const isText = (value: unknown): value is string => typeof value === "string";
export const isNumber = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value);
/** Null or absent, or else what `test` accepts. */
export const optional = (test: (value: unknown) => boolean) => (value: unknown) =>
  value == null || test(value);
/** A list of which `test` accepts every entry. */
export const listOf = (test: (value: unknown) => boolean) => (value: unknown) =>
  Array.isArray(value) && value.every(test);
/** A record whose member `name` is one that `test` accepts. */
export const holding = (name: string, test: (value: unknown) => boolean) => (value: unknown) =>
  isRecord(value) && test(value[name]);

/** A time window of a plan, as the quota meters show it. */
export const isQuotaWindow = (value: unknown) =>
  isRecord(value) && isNumber(value.used) && isNumber(value.cap);
