// The program's own updates: when to ask the feed, what is offered, and the way from the user's
// confirmation to a restart on the new version. Components only draw this state and dispatch.
import { createStore } from "zustand";
import { application, product } from "@/frame/bridge";
import { serviceApi } from "@/frame/service";
import { reportFailure } from "@/frame/service/reports";
import { sessionToken } from "@/frame/session";
import { type UpdateSummary, updatesApi } from "./commands";
import { translate } from "./texts";

export const BACKGROUND_INTERVAL_MS = 300_000;
export const BACKGROUND_THROTTLE_MS = 60_000;
export const UPTODATE_MS = 4_000;

export type UpdateStatus =
  "idle" | "checking" | "available" | "uptodate" | "downloading" | "installing" | "error";

export interface UpdateState {
  status: UpdateStatus;
  update: UpdateSummary | null;
  percent: number;
  error: string | null;
  mustUpdate: boolean;
  minVersion: string | null;
  /** The update that the confirmation dialog shows, while it is open. */
  confirming: UpdateSummary | null;
}

/** Orders versions by their three numbers, then a release above its pre-releases. */
export function compareVersions(a: string, b: string): number {
  const parse = (version: string) => {
    const [numbers = "", pre = ""] = version.replace(/^v/, "").split("-");
    // A part that is not wholly digits ("42abc", "", "x") counts as 0.
    const parts = numbers.split(".").map((part) => (/^\d+$/.test(part) ? Number(part) : 0));
    return { parts: [parts[0] ?? 0, parts[1] ?? 0, parts[2] ?? 0], pre };
  };
  const left = parse(a);
  const right = parse(b);
  for (let i = 0; i < 3; i++) {
    const difference = left.parts[i]! - right.parts[i]!;
    if (difference !== 0) return Math.sign(difference);
  }
  if (left.pre === right.pre) return 0;
  if (!left.pre) return 1;
  if (!right.pre) return -1;
  return left.pre < right.pre ? -1 : 1;
}

/** Two offers are the same release when versions and trimmed notes agree. */
export function sameUpdate(a: UpdateSummary | null, b: UpdateSummary | null): boolean {
  if (!a || !b) return a === b;
  return a.version === b.version && (a.body ?? "").trim() === (b.body ?? "").trim();
}

const VERSION_LABEL = /^(release\s+(android-)?)?v?\d+\.\d+\.\d+$/i;

/** The notes worth showing: none when they only repeat the version. */
export function releaseNotes(update: UpdateSummary): string | null {
  const notes = (update.body ?? "").trim();
  return notes && !VERSION_LABEL.test(notes) ? notes : null;
}

export const updateStore = createStore<UpdateState>(() => ({
  status: "idle",
  update: null,
  percent: 0,
  error: null,
  mustUpdate: false,
  minVersion: null,
  confirming: null,
}));

const set = (change: Partial<UpdateState>) => updateStore.setState(change);
const state = () => updateStore.getState();

let lastBackgroundCheck = 0;
let installing = false;
/** Counts the installations begun, so that a check that was under way when one began stands aside. */
let installsBegun = 0;
let uptodateTimer: ReturnType<typeof setTimeout> | undefined;

/** Sign-in asks at once, whenever the last background check was. */
export function resetThrottle(): void {
  lastBackgroundCheck = 0;
}

async function readPolicy(): Promise<void> {
  try {
    const { minSupportedVersion } = await serviceApi.appPolicy();
    set({
      minVersion: minSupportedVersion ?? null,
      mustUpdate:
        !!minSupportedVersion && compareVersions(product.version, minSupportedVersion) < 0,
    });
  } catch {
    // Without the policy, the screen stays as it was.
  }
}

/** Asks the feed. A check that the user started says so when it fails or finds nothing. */
export async function checkNow(userInitiated: boolean): Promise<void> {
  const { status } = state();
  if (installing || status === "downloading" || status === "installing") return;
  if (!userInitiated) {
    // A last check that lies ahead of the clock (the clock was put back) is no reason to wait.
    const since = Date.now() - lastBackgroundCheck;
    if (since >= 0 && since < BACKGROUND_THROTTLE_MS) return;
    lastBackgroundCheck = Date.now();
  } else {
    set({ status: "checking" });
  }
  set({ error: null });
  const begun = installsBegun;
  // An installation that began meanwhile owns the state: its own checks decide what is offered.
  const overtaken = () => installsBegun !== begun;
  await readPolicy();
  try {
    const update = await updatesApi.check(sessionToken());
    if (overtaken()) return;
    if (update) return set({ update, status: "available" });
    // An offer stands while it is on show; otherwise one that the feed no longer makes is
    // forgotten, or the forced-update screen would offer a button that opens nothing.
    if (!userInitiated)
      return set(state().status === "available" ? {} : { status: "idle", update: null });
    set({ update: null, status: "uptodate" });
    clearTimeout(uptodateTimer);
    uptodateTimer = setTimeout(() => {
      if (state().status === "uptodate") set({ status: "idle" });
    }, UPTODATE_MS);
  } catch (error) {
    if (overtaken()) return;
    if (userInitiated) {
      set({ error: reportFailure(error, { path: "update-check" }), status: "error" });
    } else if (state().status === "checking") {
      set({ status: "idle" });
    }
  }
}

/** Opens the confirmation for the offered update: while it is on offer, or after an attempt at it
 * failed, when the offer still stands and the forced-update screen offers it again. */
export function apply(): void {
  const { update, status } = state();
  if (update && (status === "available" || status === "error")) set({ confirming: { ...update } });
}

export function closeConfirmation(): void {
  set({ confirming: null });
}

export function followProgress(version: string, percent: number): void {
  const { update, status } = state();
  set({
    update: update && update.version !== version ? null : update,
    percent: Math.min(100, Math.max(0, percent)),
    status: status === "installing" ? "installing" : "downloading",
  });
}

function settle(update: UpdateSummary | null): void {
  set({ update, percent: 0, status: update ? "available" : "idle" });
}

/** From the user's confirmation of `confirmed` to the restart on it. */
export async function installConfirmed(confirmed: UpdateSummary): Promise<void> {
  if (installing) return;
  installing = true;
  installsBegun++;
  set({ confirming: null, error: null, status: "checking" });
  try {
    // A program that cannot be replaced where it lies is not downloaded for nothing.
    const location = await updatesApi.installLocation().catch(() => null);
    if (location && !location.ok) {
      return set({ error: translate("update.installLocationBlocked"), status: "error" });
    }
    const token = sessionToken();
    const offered = await updatesApi.check(token);
    if (!sameUpdate(offered, confirmed)) return settle(offered);
    set({ status: "downloading", percent: 0 });
    const prepared = await updatesApi.prepare(token);
    if (!sameUpdate(prepared, confirmed)) return settle(prepared);
    set({ status: "installing", percent: 100 });
    const result = await updatesApi.install(token, confirmed.version);
    if (result.installed) {
      await application.restart();
      return;
    }
    settle(await updatesApi.check(token));
  } catch (error) {
    set({ error: reportFailure(error, { path: "update-install" }), status: "error" });
  } finally {
    installing = false;
  }
}
