import { apiRequest } from "@/frame/service/client";
import {
  holding,
  isNumber,
  isQuotaWindow,
  isRecord,
  isText,
  listOf,
  optional,
} from "@/frame/service/shapes";
import type { QuotaWindow, TeamWorkspace } from "@/frame/service";
import type { Plan } from "@/features/billing/records";

export interface Workspace extends TeamWorkspace {
  createdAt?: string;
}

export interface Member {
  userId: string;
  phone: string;
  remark: string;
  role: string;
  joinedAt: string;
}

export interface Seat {
  id: string;
  plan: Plan;
  status: string;
  expiresAt: string;
  assignedUserId?: string | null;
  assignedRemark?: string;
  assignedPhone?: string;
  window5h?: QuotaWindow;
  window1w?: QuotaWindow;
}

export interface TeamBilling {
  seats: Seat[];
  balance: { amountFen: number };
}

export interface ReleasePreview {
  seat: Seat;
  originalPaidFen: number;
  timeDeductFen: number;
  unusedFen: number;
  bonusDeductFen: number;
  refundFen: number;
  elapsedDays: number;
  totalDays: number;
}

const isWorkspace = (value: unknown) => isRecord(value) && isText(value.id);
/** A member as the list shows and names them: the remark is trimmed, so it must be a text. */
const isMember = (value: unknown) =>
  isRecord(value) && isText(value.userId) && isText(value.remark);
const isSeat = (value: unknown) =>
  isRecord(value) &&
  isText(value.id) &&
  isRecord(value.plan) &&
  optional(isQuotaWindow)(value.window5h) &&
  optional(isQuotaWindow)(value.window1w);
const isBilling = (answer: unknown) =>
  isRecord(answer) &&
  listOf(isSeat)(answer.seats) &&
  isRecord(answer.balance) &&
  isNumber(answer.balance.amountFen);
const RELEASE_FIGURES = [
  "originalPaidFen",
  "timeDeductFen",
  "unusedFen",
  "bonusDeductFen",
  "refundFen",
  "elapsedDays",
  "totalDays",
];
const isReleasePreview = (value: unknown) =>
  isRecord(value) &&
  isSeat(value.seat) &&
  RELEASE_FIGURES.every((figure) => isNumber(value[figure]));

const team = (id: string) => `/api/team/workspaces/${encodeURIComponent(id)}`;
const seat = (id: string, seatId: string) => `${team(id)}/seats/${encodeURIComponent(seatId)}`;
const send = <T = void>(
  method: "POST" | "PATCH" | "DELETE",
  path: string,
  body?: object,
  options = {},
) => apiRequest<T>(path, { method, body, ...options });

/** A message of the service for the user about one of their teams. */
export interface HubNotification {
  id: string;
  title: string;
  message: string;
  workspaceId: string;
}

/** The first message is shown as a toast, which can show only a text. */
const isHubNotification = holding("message", isText);

export const teamsApi = {
  create: (name: string) =>
    send<{ workspace: Workspace }>(
      "POST",
      "/api/team/workspaces",
      { name },
      { accepts: holding("workspace", isWorkspace) },
    ).then((a) => a.workspace),
  rename: (id: string, name: string) =>
    send<{ workspace: Workspace }>(
      "PATCH",
      team(id),
      { name },
      { accepts: holding("workspace", isWorkspace) },
    ).then((a) => a.workspace),
  dissolve: (id: string, confirmName: string, forfeitPositiveBalance: boolean) =>
    send("DELETE", team(id), { confirmName, forfeitPositiveBalance }),
  members: (id: string) =>
    apiRequest<{ members: Member[] }>(`${team(id)}/members`, {
      accepts: holding("members", listOf(isMember)),
    }),
  addMember: (id: string, phone: string) => send("POST", `${team(id)}/members`, { phone }),
  setRemark: (id: string, userId: string, remark: string) =>
    send<{ member: Member }>(
      "PATCH",
      `${team(id)}/members`,
      { userId, remark },
      { accepts: holding("member", isMember) },
    ).then((a) => a.member),
  removeMember: (id: string, userId: string) => send("DELETE", `${team(id)}/members`, { userId }),
  leave: (id: string) => send("POST", `${team(id)}/leave`, {}),
  billing: (id: string) => apiRequest<TeamBilling>(`${team(id)}/billing`, { accepts: isBilling }),
  assignSeat: (id: string, seatId: string, userId: string | null) =>
    send("PATCH", seat(id, seatId), { userId }),
  previewRelease: (id: string, seatId: string) =>
    apiRequest<{ preview: ReleasePreview }>(seat(id, seatId), {
      accepts: holding("preview", isReleasePreview),
    }).then((a) => a.preview),
  releaseSeat: (id: string, seatId: string) => send("DELETE", seat(id, seatId)),
  hubNotifications: () =>
    apiRequest<{ notifications: HubNotification[] }>("/api/hub/notifications", {
      accepts: holding("notifications", listOf(isHubNotification)),
    }).then((a) => a.notifications),
  markHubNotificationsRead: (ids: string[]) => send("POST", "/api/hub/notifications", { ids }),
};

export const teamKeys = {
  list: ["team-workspaces"],
  members: (id: string) => ["team-workspace-members", id],
  billing: (id: string) => ["team-workspace-billing", id],
} as const;

/** Trimmed, with each run of white space made one space: names and remarks compare so. */
export const normalised = (text: string) => text.trim().replace(/\s+/g, " ");

export const isLiveSeat = (seat: Pick<Seat, "status" | "expiresAt">, now = Date.now()) =>
  seat.status === "active" && Date.parse(seat.expiresAt) > now;

export const displayName = (member: Member) => member.remark.trim() || member.phone;

/** Who holds each live seat: user id to seat id. */
export function seatHolders(seats: readonly Seat[]): Map<string, string> {
  const holders = new Map<string, string>();
  for (const each of seats) {
    if (isLiveSeat(each) && each.assignedUserId) holders.set(each.assignedUserId, each.id);
  }
  return holders;
}

export function holderName(seat: Seat, members: readonly Member[]): string {
  const member = members.find(({ userId }) => userId === seat.assignedUserId);
  if (member) return displayName(member);
  return seat.assignedRemark?.trim() || seat.assignedPhone || "";
}
