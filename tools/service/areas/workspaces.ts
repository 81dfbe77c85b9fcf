import type { TeamWorkspace, TeamWorkspaces } from "../../../ui/src/frame/service/records";
import { requireDevice, requirePhone, requireSession } from "../access";
import {
  fieldsOf,
  parseJsonObject,
  Refusal,
  wildcard,
  type Endpoints,
  type ServiceRequest,
} from "../http";
import {
  DAY_MS,
  findAccount,
  newId,
  type Account,
  type Seat,
  type ServiceState,
  type Team,
} from "../state";
import { isLiveSeat, memberTeam, ownedTeam, roleIn, teamsOf } from "../teams";

const MAX_NAME = 40;

/** A message for one user about one of their teams, until the desktop marks it read. */
export interface HubNotification {
  id: string;
  title: string;
  message: string;
  workspaceId: string;
}

const unreadByState = new WeakMap<ServiceState, Map<string, HubNotification[]>>();

/** The messages that the user with `accountId` has not read yet. */
export function unreadHubNotifications(state: ServiceState, accountId: string): HubNotification[] {
  let unread = unreadByState.get(state);
  if (!unread) unreadByState.set(state, (unread = new Map()));
  let mine = unread.get(accountId);
  if (!mine) unread.set(accountId, (mine = []));
  return mine;
}

export function notifyHub(
  state: ServiceState,
  accountId: string,
  notification: Omit<HubNotification, "id">,
): HubNotification {
  const queued = { id: newId("hubn_"), ...notification };
  unreadHubNotifications(state, accountId).push(queued);
  return queued;
}

const normalised = (text: string) => text.trim().replace(/\s+/g, " ");

function requireName(text: string): string {
  const name = normalised(text);
  if (!name || name.length > MAX_NAME) throw new Refusal(400, "invalid_name", "团队名称无效");
  return name;
}

function describeTeam(team: Team, account: Account): TeamWorkspace & { createdAt: string } {
  return {
    id: team.id,
    name: team.name,
    role: roleIn(team, account) ?? "member",
    createdAt: new Date(team.createdAtMs).toISOString(),
  };
}

function describeSeat(state: ServiceState, team: Team, seat: Seat) {
  const plan = state.plans.find(({ id }) => id === seat.planId);
  const holder = state.accounts.find(({ id }) => id === seat.assignedUserId);
  const member = team.members.find(({ userId }) => userId === seat.assignedUserId);
  return {
    id: seat.id,
    plan: plan ?? { id: seat.planId, name: seat.planId },
    status: isLiveSeat(seat) ? "active" : "expired",
    expiresAt: new Date(seat.expiresAtMs).toISOString(),
    assignedUserId: seat.assignedUserId,
    ...(member && { assignedRemark: member.remark }),
    ...(holder && { assignedPhone: holder.phone }),
  };
}

/** What releasing an unbound seat refunds: the unused days, less the bonus it brought. */
function releasePreview(state: ServiceState, team: Team, seat: Seat) {
  const totalDays = Math.max(1, Math.round((seat.expiresAtMs - seat.startsAtMs) / DAY_MS));
  const elapsedDays = Math.min(totalDays, Math.ceil((Date.now() - seat.startsAtMs) / DAY_MS) || 1);
  const timeDeductFen = Math.round((seat.paidFen * elapsedDays) / totalDays);
  const unusedFen = seat.paidFen - timeDeductFen;
  return {
    seat: describeSeat(state, team, seat),
    originalPaidFen: seat.paidFen,
    timeDeductFen,
    unusedFen,
    bonusDeductFen: seat.bonusFen,
    refundFen: Math.max(0, unusedFen - seat.bonusFen),
    elapsedDays,
    totalDays,
  };
}

function findSeat(team: Team, id: string): Seat {
  const seat = team.seats.find((each) => each.id === id);
  if (!seat) throw new Refusal(404, "seat_not_found", "席位不存在");
  return seat;
}

function teamAndSeat(state: ServiceState, request: ServiceRequest) {
  const { account } = requireSession(state, request);
  const team = ownedTeam(state, account, wildcard(request, 2));
  return { team, seat: findSeat(team, wildcard(request)) };
}

export function workspaceEndpoints(state: ServiceState): Endpoints {
  const teamOf = (request: ServiceRequest, fromEnd: number, owner = false) => {
    const { account } = requireSession(state, request);
    const id = wildcard(request, fromEnd);
    return {
      account,
      team: owner ? ownedTeam(state, account, id) : memberTeam(state, account, id),
    };
  };
  const forget = (team: Team, userId: string) => {
    for (const account of state.accounts.filter(({ id }) => id === userId)) {
      for (const device of account.devices) {
        if (device.activeWorkspaceId === team.id) device.activeWorkspaceId = null;
      }
    }
  };

  return {
    "GET /api/team/workspaces"(request): TeamWorkspaces {
      const { account, device } = requireSession(state, request);
      const teams = teamsOf(state, account);
      const active = teams.some(({ id }) => id === device.activeWorkspaceId);
      return {
        workspaces: teams.map((team) => describeTeam(team, account)),
        activeWorkspaceId: active ? device.activeWorkspaceId : null,
      };
    },

    "POST /api/team/workspaces"(request) {
      const { account } = requireSession(state, request);
      const team: Team = {
        id: newId("team_"),
        name: requireName(fieldsOf(request).text("name")),
        createdAtMs: Date.now(),
        members: [{ userId: account.id, remark: "", role: "owner", joinedAtMs: Date.now() }],
        balanceFen: 0,
        seats: [],
      };
      state.teams.push(team);
      return { workspace: describeTeam(team, account) };
    },

    "PATCH /api/team/workspaces/*"(request) {
      const { account, team } = teamOf(request, 0, true);
      team.name = requireName(fieldsOf(request).text("name"));
      return { workspace: describeTeam(team, account) };
    },

    "DELETE /api/team/workspaces/*"(request) {
      const { team } = teamOf(request, 0, true);
      const fields = fieldsOf(request);
      if (normalised(fields.text("confirmName")) !== team.name) {
        throw new Refusal(400, "confirm_mismatch", "团队名称不一致");
      }
      if (team.seats.some(isLiveSeat)) throw new Refusal(409, "seats_active", "请先释放有效席位");
      if (team.balanceFen > 0 && !fields.flag("forfeitPositiveBalance")) {
        throw new Refusal(409, "balance_positive", "团队钱包仍有余额");
      }
      for (const member of team.members) forget(team, member.userId);
      state.teams = state.teams.filter((each) => each !== team);
      return {};
    },

    "GET /api/team/workspaces/*/members"(request) {
      const { team } = teamOf(request, 1);
      return {
        members: team.members.map((member) => ({
          userId: member.userId,
          phone: state.accounts.find(({ id }) => id === member.userId)?.phone ?? "",
          remark: member.remark,
          role: member.role,
          joinedAt: new Date(member.joinedAtMs).toISOString(),
        })),
      };
    },

    "POST /api/team/workspaces/*/members"(request) {
      const { team } = teamOf(request, 1, true);
      const invitee = findAccount(state, requirePhone(fieldsOf(request).text("phone")));
      if (!invitee) throw new Refusal(404, "user_not_found", "该手机号尚未注册");
      if (team.members.some(({ userId }) => userId === invitee.id)) {
        throw new Refusal(409, "already_member", "该用户已在团队中");
      }
      team.members.push({ userId: invitee.id, remark: "", role: "member", joinedAtMs: Date.now() });
      notifyHub(state, invitee.id, {
        title: "团队通知",
        message: `你已加入团队「${team.name}」`,
        workspaceId: team.id,
      });
      return {};
    },

    "PATCH /api/team/workspaces/*/members"(request) {
      const { team } = teamOf(request, 1, true);
      const fields = fieldsOf(request);
      const member = team.members.find(({ userId }) => userId === fields.text("userId"));
      if (!member) throw new Refusal(404, "member_not_found", "成员不存在");
      member.remark = normalised(fields.text("remark")).slice(0, MAX_NAME);
      const phone = state.accounts.find(({ id }) => id === member.userId)?.phone ?? "";
      return {
        member: { ...member, phone, joinedAt: new Date(member.joinedAtMs).toISOString() },
      };
    },

    "DELETE /api/team/workspaces/*/members"(request) {
      const { team } = teamOf(request, 1, true);
      const userId = fieldsOf(request).text("userId");
      const member = team.members.find((each) => each.userId === userId);
      if (!member) throw new Refusal(404, "member_not_found", "成员不存在");
      if (member.role === "owner") throw new Refusal(409, "owner", "不能移除管理员");
      team.members = team.members.filter((each) => each !== member);
      for (const seat of team.seats) if (seat.assignedUserId === userId) seat.assignedUserId = null;
      forget(team, userId);
      return {};
    },

    "POST /api/team/workspaces/*/leave"(request) {
      const { account, team } = teamOf(request, 1);
      if (roleIn(team, account) === "owner") throw new Refusal(409, "owner", "管理员不能退出团队");
      team.members = team.members.filter(({ userId }) => userId !== account.id);
      for (const seat of team.seats)
        if (seat.assignedUserId === account.id) seat.assignedUserId = null;
      forget(team, account.id);
      return {};
    },

    "GET /api/team/workspaces/*/billing"(request) {
      const { team } = teamOf(request, 1, true);
      return {
        seats: team.seats.map((seat) => describeSeat(state, team, seat)),
        balance: { amountFen: team.balanceFen },
      };
    },

    "PATCH /api/team/workspaces/*/seats/*"(request) {
      const { team, seat } = teamAndSeat(state, request);
      const body = JSON.parse(request.body.toString() || "{}") as { userId?: unknown };
      const userId = typeof body.userId === "string" ? body.userId : null;
      if (!isLiveSeat(seat)) throw new Refusal(409, "seat_expired", "席位已过期");
      if (userId !== null) {
        if (!team.members.some((member) => member.userId === userId)) {
          throw new Refusal(404, "member_not_found", "成员不存在");
        }
        if (
          team.seats.some(
            (other) => other !== seat && isLiveSeat(other) && other.assignedUserId === userId,
          )
        ) {
          throw new Refusal(409, "seat_taken", "该成员已绑定其他席位,需先解绑");
        }
      }
      seat.assignedUserId = userId;
      return {};
    },

    "GET /api/team/workspaces/*/seats/*"(request) {
      const { team, seat } = teamAndSeat(state, request);
      return { preview: releasePreview(state, team, seat) };
    },

    "DELETE /api/team/workspaces/*/seats/*"(request) {
      const { team, seat } = teamAndSeat(state, request);
      if (seat.assignedUserId) throw new Refusal(409, "seat_assigned", "请先解绑成员");
      team.balanceFen += releasePreview(state, team, seat).refundFen;
      team.seats = team.seats.filter((each) => each !== seat);
      return {};
    },

    "GET /api/hub/notifications"(request) {
      const { account } = requireSession(state, request);
      return { notifications: unreadHubNotifications(state, account.id) };
    },

    "POST /api/hub/notifications"(request) {
      const { account } = requireSession(state, request);
      const ids = parseJsonObject(request.body).ids;
      if (!Array.isArray(ids) || ids.some((id) => typeof id !== "string")) {
        throw new Refusal(400, "invalid_request", "参数 ids 无效");
      }
      const unread = unreadHubNotifications(state, account.id);
      unread.splice(0, unread.length, ...unread.filter(({ id }) => !ids.includes(id)));
      return {};
    },

    "POST /api/workspace/active"(request) {
      const fields = fieldsOf(request);
      const { account, device } = requireDevice(state, request, fields.text("deviceId"));
      const workspaceId = fields.text("workspaceId");
      const team = teamsOf(state, account).find(({ id }) => id === workspaceId);
      if (!team && workspaceId !== "personal") {
        throw new Refusal(403, "forbidden", "你已不在该团队中");
      }
      device.activeWorkspaceId = team?.id ?? null;
      return { workspaceId };
    },
  };
}
