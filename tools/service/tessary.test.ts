import { afterEach, beforeEach, expect, test } from "vitest";
import { StandInService } from "./service";
import { DEFAULT_MODEL } from "./state";
import { call, IDENTITY } from "./testing/client";

let service: StandInService;
let token: string;
let relayKey: string;
beforeEach(async () => {
  service = await StandInService.start();
  ({
    relayKey,
    session: { token },
  } = service.signIn());
});
afterEach(() => service.stop());

async function api(path: string, body: object, method = "POST", bearer = token) {
  const response = await fetch(service.origin + path, {
    method,
    headers: { ...IDENTITY, authorization: `Bearer ${bearer}`, "x-workspace-id": "personal" },
    body: JSON.stringify(body),
  });
  return { status: response.status, body: await response.json() };
}

test("a run credential lives until its runner revokes it, and pushes are taken as sent", async () => {
  const issued = await api("/api/tessary/run-credentials", { billingScopeId: "personal" });
  expect(issued.status).toBe(200);
  expect(issued.body.token).toMatch(/^\d[a-z]{2}_[A-Za-z0-9_-]{43}$/);
  expect(service.tessary.live()).toHaveLength(1);

  const { credentialId } = issued.body;
  const revoked = await api("/api/tessary/run-credentials", { credentialId }, "DELETE");
  expect(revoked.body).toEqual({ revoked: true });
  expect(service.tessary.live()).toEqual([]);

  const push = {
    notificationId: "n1",
    kind: "turn_completed",
    phoneDeviceId: "p",
    opaqueThreadToken: "o",
  };
  expect((await api("/api/tessary/notifications", push)).body).toEqual({ accepted: true });
  expect(service.tessary.pushes).toEqual([push]);
  expect((await api("/api/tessary/notifications", { ...push, kind: "other" })).status).toBe(400);
  expect(
    (await api("/api/tessary/run-credentials", { billingScopeId: "personal" }, "POST", "x")).status,
  ).toBe(401);
});

test("a model request that names a run is charged to its live credential, and refused once revoked", async () => {
  const { body: issued } = await api("/api/tessary/run-credentials", {
    billingScopeId: "personal",
  });
  const ask = (run: string) =>
    call(`${service.origin}/v1/responses`, {
      token: relayKey,
      body: { model: DEFAULT_MODEL, input: "ping", stream: false },
      headers: { "x-pelmora-tessary-run": run },
    });

  expect((await ask(issued.token)).status).toBe(200);
  expect(service.tessary.credentials[0]?.modelRequests).toBe(1);
  expect((await ask(`1tr_${"A".repeat(43)}`)).status).toBe(401);
  await api("/api/tessary/run-credentials", { credentialId: issued.credentialId }, "DELETE");
  expect((await ask(issued.token)).body.error.code).toBe("run_credential_invalid");
  expect(service.model.requests).toHaveLength(1);
});
