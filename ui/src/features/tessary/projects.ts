// The folders that the paired phone may see and work in, kept per user in the settings store.
// Besides real folders the user may allow "other sessions": those without a project folder.

import { userSetting } from "@/frame/session";
import { type AllowedProject, tessaryApi } from "./commands";

export const SCRATCH_ID = "tessary.scratch";
export const SCRATCH_NAME = "其他会话";
const NAME_LIMIT = 80;
const ID_PATTERN = /^[A-Za-z0-9._:-]{1,128}$/;

const listSetting = userSetting("remoteControl.allowedProjects");
const cwdSetting = userSetting("remoteControl.allowedCwds");

/** "p_" and the 32-bit FNV-1a hash of the path's UTF-16 code units, in base 36. */
export function projectIdOf(path: string): string {
  let hash = 2166136261;
  for (let i = 0; i < path.length; i += 1) {
    hash ^= path.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return `p_${hash.toString(36)}`;
}

const lastPart = (path: string) => path.split(/[/\\]/).filter(Boolean).pop() ?? path;

/** At most 80 code units, never half of a character written as two: a lone half is no text for
 * the back end, which would refuse the whole list. */
const cut = (name: string) => {
  const head = name.slice(0, NAME_LIMIT);
  return /[\uD800-\uDBFF]$/.test(head) ? head.slice(0, -1) : head;
};

export function normaliseProject(entry: unknown): AllowedProject | null {
  if (typeof entry !== "object" || entry === null) return null;
  const { id, name, path } = entry as Record<string, unknown>;
  if (typeof path !== "string" || !path.trim()) return null;
  const kept = typeof id === "string" && ID_PATTERN.test(id) ? id : projectIdOf(path);
  const trimmed = typeof name === "string" ? name.trim() : "";
  return {
    id: kept,
    name: kept === SCRATCH_ID ? SCRATCH_NAME : cut(trimmed || lastPart(path)),
    path,
  };
}

/** Scratch entries last; the others keep their order. */
export const scratchLast = (projects: AllowedProject[]) => [
  ...projects.filter((p) => p.id !== SCRATCH_ID),
  ...projects.filter((p) => p.id === SCRATCH_ID),
];

/** Valid entries, each id once (the first wins), scratch last. */
export function normaliseList(entries: unknown[]): AllowedProject[] {
  const seen = new Set<string>();
  const list: AllowedProject[] = [];
  for (const entry of entries) {
    const project = normaliseProject(entry);
    if (!project || seen.has(project.id)) continue;
    seen.add(project.id);
    list.push(project);
  }
  return scratchLast(list);
}

type ChangeListener = (projects: AllowedProject[]) => void;
const changeListeners = new Set<ChangeListener>();

/** Told of every saved list: the running host and the presence capabilities follow it. */
export function onProjectsChanged(listener: ChangeListener): () => void {
  changeListeners.add(listener);
  return () => void changeListeners.delete(listener);
}

async function save(projects: AllowedProject[]): Promise<AllowedProject[]> {
  const list = normaliseList(projects);
  await listSetting.write(list);
  await cwdSetting.write(list.filter((p) => p.id !== SCRATCH_ID).map((p) => p.path));
  for (const listener of [...changeListeners]) listener(list);
  return list;
}

export async function listAllowedProjects(): Promise<AllowedProject[]> {
  const stored = await listSetting.read();
  if (Array.isArray(stored)) {
    const list = normaliseList(stored);
    if (list.length > 0) return list;
  }
  const cwds = await cwdSetting.read();
  const older = Array.isArray(cwds)
    ? cwds.filter((cwd): cwd is string => typeof cwd === "string" && cwd.trim() !== "")
    : [];
  if (older.length === 0) return [];
  return save(older.map((path) => ({ id: projectIdOf(path), name: cut(lastPart(path)), path })));
}

export const isScratchAllowed = async () =>
  (await listAllowedProjects()).some((p) => p.id === SCRATCH_ID);

export async function setScratchAllowed(on: boolean): Promise<AllowedProject[]> {
  const others = (await listAllowedProjects()).filter((p) => p.id !== SCRATCH_ID);
  if (!on) return save(others);
  const root = await tessaryApi.scratchRoot();
  return save([{ id: SCRATCH_ID, name: SCRATCH_NAME, path: root }, ...others]);
}

export async function addAllowedProject(path: string): Promise<AllowedProject[]> {
  const canonical = await tessaryApi.canonicalDir(path);
  const root = await tessaryApi.scratchRoot().catch(() => null);
  if (root !== null && root === canonical) return setScratchAllowed(true);
  const list = await listAllowedProjects();
  if (list.some((p) => p.path === canonical)) return list;
  return save([
    ...list,
    { id: projectIdOf(canonical), name: cut(lastPart(canonical)), path: canonical },
  ]);
}

export async function removeAllowedProject(id: string): Promise<AllowedProject[]> {
  return save((await listAllowedProjects()).filter((p) => p.id !== id));
}
