// Team workspaces as the service keeps them: who belongs, their shared wallet and their seats.

import { Refusal, type ServiceRequest } from "./http";
import type { Account, Seat, ServiceState, Team } from "./state";

/** A seat's plan runs for this many days a month. */
export const SEAT_DAYS = 30;

export const isLiveSeat = (seat: Seat) => seat.expiresAtMs > Date.now();

/** The expiry that the team's live seats share; 0 without one. */
export const latestExpiry = (team: Team) =>
  Math.max(0, ...team.seats.filter(isLiveSeat).map(({ expiresAtMs }) => expiresAtMs));

export function teamsOf(state: ServiceState, account: Account): Team[] {
  return state.teams.filter((team) => team.members.some(({ userId }) => userId === account.id));
}

export function roleIn(team: Team, account: Account): "owner" | "member" | null {
  return team.members.find(({ userId }) => userId === account.id)?.role ?? null;
}

export function memberTeam(state: ServiceState, account: Account, id: string): Team {
  const team = teamsOf(state, account).find((each) => each.id === id);
  if (!team) throw new Refusal(404, "team_not_found", "团队不存在，或你已不在该团队中");
  return team;
}

export function ownedTeam(state: ServiceState, account: Account, id: string): Team {
  const team = memberTeam(state, account, id);
  if (roleIn(team, account) !== "owner")
    throw new Refusal(403, "forbidden", "仅团队管理员可以操作");
  return team;
}

/** The team that a request works in, from the workspace it names; null for the personal space. */
export function spaceOf(state: ServiceState, request: ServiceRequest, account: Account) {
  const id = String(request.headers["x-workspace-id"] ?? "personal");
  return id === "personal" ? null : memberTeam(state, account, id);
}

/** The live seat that a member holds. */
export const seatOf = (team: Team, account: Account) =>
  team.seats.find((seat) => isLiveSeat(seat) && seat.assignedUserId === account.id);
