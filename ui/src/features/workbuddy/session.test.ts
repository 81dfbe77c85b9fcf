import { expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { fakeService } from "@/frame/service/testing/fakeService";
import { setSession } from "@/frame/session/current";
import { runSessionSteps } from "@/frame/session/steps";
import { joinWorkBuddySession, workbuddySession } from "./commands";

test("each hand-over waits until the one before has settled, even when it failed", async () => {
  let release!: () => void;
  fakeBridge.handle<{ ownerUserId: string | null }>("workbuddy_session", ({ ownerUserId }) =>
    ownerUserId === "user-1"
      ? new Promise<never>((_, reject) => (release = () => reject("接入服务未能更新")))
      : null,
  );
  const first = workbuddySession("user-1", "t1");
  const second = workbuddySession(null, null);
  await expect.poll(() => fakeBridge.callsOf("workbuddy_session").length).toBe(1);
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(fakeBridge.callsOf("workbuddy_session")).toHaveLength(1);

  release();
  await expect(first).rejects.toBe("接入服务未能更新");
  await second;
  expect(fakeBridge.callsOf("workbuddy_session")).toEqual([
    { ownerUserId: "user-1", sessionToken: "t1" },
    { ownerUserId: null },
  ]);
});

test("a failed hand-over is only reported, under what the session was doing", async () => {
  await setSession({ token: "t", user: { id: "user-1", phone: "13800000000" } });
  // Each failure has its own text, since a report repeated at once is sent only once.
  let failures = 0;
  fakeBridge.handle("workbuddy_session", () => {
    throw `接入服务未能更新（${++failures}）`;
  });
  const leave = joinWorkBuddySession();
  try {
    for (const sequence of ["restored", "signedIn", "expire", "signOut"] as const) {
      await runSessionSteps(sequence);
    }
  } finally {
    leave();
  }
  await expect
    .poll(() =>
      fakeService.reports
        .filter(({ message }) => message.startsWith("接入服务未能更新（"))
        .map(({ path }) => path),
    )
    .toEqual(["workbuddy.restore", "workbuddy.login", "workbuddy.suspend", "workbuddy.suspend"]);
});
