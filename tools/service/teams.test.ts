import { afterEach, beforeEach, expect, test } from "vitest";
import { StandInService } from "./service";
import { addAccount } from "./state";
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
