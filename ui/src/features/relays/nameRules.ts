// What a relay's name may be. The back end checks the same.

export const MAX_NAME_CHARACTERS = 8;
export const MAX_NAME_BYTES = 64;

const ALLOWED = /^[\p{L}\p{N}\p{Cf}\s._-]*$/u;

export type NameProblem = "tooManyCharacters" | "tooLong" | "invalidCharacters" | null;

export const nameLength = (name: string) => [...name.trim()].length;

export function nameProblem(name: string): NameProblem {
  const trimmed = name.trim();
  if (nameLength(trimmed) > MAX_NAME_CHARACTERS) return "tooManyCharacters";
  if (new TextEncoder().encode(trimmed).length > MAX_NAME_BYTES) return "tooLong";
  if (trimmed && !ALLOWED.test(trimmed)) return "invalidCharacters";
  return null;
}
