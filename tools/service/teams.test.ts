import { afterEach, beforeEach, expect, test } from "vitest";
import { StandInService } from "./service";
import { addAccount, DEMO_TEAM_SEAT_CODE, DEMO_TEAM_WALLET_CODE } from "./state";
import { IDENTITY } from "./testing/client";

let service: StandInService;
let token: string;
let deviceId: string;
beforeEach(async () => {
  service = await StandInService.start();
  ({
    deviceId,
    session: { token },
  } = service.signIn());
});
afterEach(() => service.stop());

// Team calls name their workspace, and some send a body with PATCH and DELETE.
async function api(path: string, body?: object, method?: string, workspace = "personal") {
  const response = await fetch(service.origin + path, {
    method: method ?? (body ? "POST" : "GET"),
    headers: {
      ...IDENTITY,
      authorization: `Bearer ${token}`,
      "x-workspace-id": workspace,
    },
    body: body && JSON.stringify(body),
  });
  return { status: response.status, body: await response.json() };
}

test("a team from creation through seats and their release to dissolution", async () => {
  const member = addAccount(service.state, "13900139001");
  const { workspace } = (await api("/api/team/workspaces", { name: "  星河   科技 " })).body;
  expect(workspace).toMatchObject({ name: "星河 科技", role: "owner" });
  const team = `/api/team/workspaces/${workspace.id}`;
  await api(`${team}/members`, { phone: member.phone });
  await api("/api/workspace/active", { deviceId, workspaceId: workspace.id });

  const one = await api("/api/team/seats/subscribe", {
    operation: "initial",
    items: [{ planId: "standard-30", seatCount: 1 }],
    monthCount: 1,
  });
  expect(one.status).toBe(400);
  const order = (
    await api("/api/team/seats/subscribe", {
      operation: "initial",
      items: [{ planId: "standard-30", seatCount: 2 }],
      monthCount: 2,
    })
  ).body;
  expect([order.amountFen, order.bonusFen, order.seatCount]).toEqual([80_000, 8_000, 2]);
  await fetch(order.payUrl, { method: "POST" });

  const billing = (await api(`${team}/billing`)).body;
  expect(billing.balance.amountFen).toBe(8_000);
  const [first, second] = billing.seats;
  expect((await api(`${team}/seats/${first.id}`, { userId: member.id }, "PATCH")).status).toBe(200);
  expect((await api(`${team}/seats/${second.id}`, { userId: member.id }, "PATCH")).status).toBe(
    409,
  );
  const overview = (await api("/api/account/overview", undefined, "GET", workspace.id)).body;
  expect(overview.account.balance.amountFen).toBe(8_000);

  const { preview } = (await api(`${team}/seats/${second.id}`)).body;
  expect(preview).toMatchObject({ originalPaidFen: 40_000, elapsedDays: 1, totalDays: 60 });
  expect(preview.refundFen).toBe(preview.unusedFen - preview.bonusDeductFen);
  await api(`${team}/seats/${second.id}`, undefined, "DELETE");
  expect((await api(`${team}/billing`)).body.balance.amountFen).toBe(8_000 + preview.refundFen);

  const dissolve = { confirmName: "星河 科技", forfeitPositiveBalance: true };
  expect((await api(team, dissolve, "DELETE")).status).toBe(409);
  await api(`${team}/seats/${first.id}`, { userId: null }, "PATCH");
  await api(`${team}/seats/${first.id}`, undefined, "DELETE");
  expect((await api(team, { ...dissolve, confirmName: "星河科技" }, "DELETE")).status).toBe(400);
  expect((await api(team, dissolve, "DELETE")).status).toBe(200);
  expect((await api("/api/team/workspaces")).body).toEqual({
    workspaces: [],
    activeWorkspaceId: null,
  });
});

test("team codes go to the team one works in, and an invitation code gives its gift once", async () => {
  const personal = await api("/api/billing/redeem/preview", { code: DEMO_TEAM_WALLET_CODE });
  expect([personal.status, personal.body.error.message]).toEqual([
    409,
    "请先切换到要入账的团队空间",
  ]);
  const { workspace } = (await api("/api/team/workspaces", { name: "星河" })).body;
  await api("/api/workspace/active", { deviceId, workspaceId: workspace.id });
  const team = () => service.state.teams.find(({ id }) => id === workspace.id)!;

  await api("/api/billing/redeem", { code: DEMO_TEAM_WALLET_CODE });
  expect(team().balanceFen).toBe(50_000);
  const seats = (await api("/api/billing/redeem/preview", { code: DEMO_TEAM_SEAT_CODE })).body;
  expect(seats.preview).toMatchObject({
    type: "team_seat",
    planName: "标准",
    seatCount: 2,
    workspaceName: "星河",
    alignedToCurrentTerm: false,
  });
  const { result } = (await api("/api/billing/redeem", { code: DEMO_TEAM_SEAT_CODE })).body;
  const expiry = Date.parse(result.seatExpiresAt);
  expect(team().seats.map(({ planId, expiresAtMs }) => [planId, expiresAtMs])).toEqual([
    ["standard-30", expiry],
    ["standard-30", expiry],
  ]);
  expect((await api("/api/billing/redeem/records")).body.items[0]).toMatchObject({
    type: "team_seat",
    seatCount: 2,
    workspaceName: "星河",
  });

  await api("/api/distributor/codes", { kind: "single" });
  const [invitation] = service.account().distributor!.codes;
  const own = await api("/api/billing/redeem/preview", { code: invitation!.code });
  expect([own.status, own.body.error.message]).toEqual([
    409,
    "邀请码用于邀请他人,您本人的账户无法兑换",
  ]);
  const friend = addAccount(service.state, "13900139002", { plan: null });
  token = service.signIn(undefined, friend).session.token;
  const gift = (await api("/api/billing/redeem/preview", { code: invitation!.code })).body;
  expect(gift.preview).toEqual({
    kind: "gift",
    gift: { kind: "trial", planName: "标准" },
    alreadyClaimed: false,
  });
  await api("/api/billing/redeem", { code: invitation!.code.toLowerCase() });
  expect(friend.plan?.name).toBe("标准");
  expect(invitation).toMatchObject({ status: "redeemed", redeemedPhone: "139****9002" });
  expect((await api("/api/billing/redeem", { code: invitation!.code })).status).toBe(409);
});

test("a member added to a team is told so until the desktop marks the message read", async () => {
  const member = addAccount(service.state, "13900139002");
  const { workspace } = (await api("/api/team/workspaces", { name: "星河" })).body;
  await api(`/api/team/workspaces/${workspace.id}/members`, { phone: member.phone });
  expect((await api("/api/hub/notifications")).body).toEqual({ notifications: [] });

  token = service.signIn(undefined, member).session.token;
  const { notifications } = (await api("/api/hub/notifications")).body;
  expect(notifications).toEqual([
    {
      id: expect.any(String),
      title: "团队通知",
      message: "你已加入团队「星河」",
      workspaceId: workspace.id,
    },
  ]);
  expect((await api("/api/hub/notifications", { ids: "all" })).status).toBe(400);
  await api("/api/hub/notifications", { ids: [notifications[0].id] });
  expect((await api("/api/hub/notifications")).body).toEqual({ notifications: [] });
});
