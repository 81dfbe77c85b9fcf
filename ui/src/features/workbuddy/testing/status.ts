import type { WorkBuddyStatus } from "../commands";

/** WorkBuddy installed, with nothing of ours applied, as `workbuddy_status` answers it. */
export const workBuddyStatus = (change: Partial<WorkBuddyStatus> = {}): WorkBuddyStatus => ({
  installed: true,
  version: null,
  directory: "/home/u/.workbuddy",
  revision: "r1",
  models: [],
  appliedCount: 0,
  running: false,
  pending: false,
  conflictCount: 0,
  foreignOwner: false,
  needsUpdate: false,
  ...change,
});
