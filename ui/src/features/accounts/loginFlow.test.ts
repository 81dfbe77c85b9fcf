import { expect, test, vi } from "vitest";
import type { LoginTicket, ProviderAccountSession } from "./commands";
import { LoginFlow, type LoginTimers } from "./loginFlow";

const TICKET: LoginTicket = {
  loginId: "login-1",
  userCode: "ABCD-1234",
  verificationUri: "https://auth.example/codex/device",
  expiresAt: 1000,
  interval: 5,
};

function harness(answers: { interval: number; saved?: { id: string } }[]) {
  let now = 0;
  const pending: { at: number; run: () => void }[] = [];
  const timers: LoginTimers = {
    now: () => now,
    schedule(run, ms) {
      const entry = { at: now + ms, run };
      pending.push(entry);
      return () => pending.splice(pending.indexOf(entry), 1);
    },
  };
  let release: () => void = () => {};
  const started = new Promise<void>((resolve) => (release = resolve));
  const user = { current: true };
  const session = {
    isCurrent: () => user.current,
    start: vi.fn(async () => {
      await started;
      return TICKET;
    }),
    poll: vi.fn(async () => answers.shift() ?? { interval: 5 }),
    cancel: vi.fn(async () => null),
  } as unknown as ProviderAccountSession;
  const events = { ticket: vi.fn(), saved: vi.fn(), failed: vi.fn() };
  const flow = new LoginFlow(session, events, timers);
  /** Runs the timer that is due next, and what it starts. */
  async function tick() {
    const next = pending.sort((a, b) => a.at - b.at).shift();
    if (!next) throw new Error("nothing scheduled");
    now = next.at;
    next.run();
    await vi.waitFor(() => expect(session.poll).toHaveBeenCalled());
    await new Promise((resolve) => setTimeout(resolve, 0));
    return next.at;
  }
  return {
    flow,
    session,
    events,
    release,
    tick,
    pending,
    user,
    setNow: (ms: number) => (now = ms),
  };
}

test("polls follow each answer's interval until the relay is saved", async () => {
  const h = harness([{ interval: 10 }, { interval: 15, saved: { id: "relay-1" } }]);
  const running = h.flow.start("chatgpt", "我的账号");
  h.release();
  await running;
  expect(h.events.ticket).toHaveBeenCalledWith(TICKET);
  expect(await h.tick()).toBe(5000);
  expect(await h.tick()).toBe(15000);
  expect(h.events.saved).toHaveBeenCalledWith({ id: "relay-1" });
  expect(h.pending).toHaveLength(0);
  expect(h.session.cancel).not.toHaveBeenCalled();
});

test("a cancel while the start runs ends the sign-in at the back end once the ticket comes", async () => {
  const h = harness([]);
  const running = h.flow.start("chatgpt", "我的账号");
  h.flow.cancel();
  h.release();
  await running;
  expect(h.events.ticket).not.toHaveBeenCalled();
  expect(h.session.cancel).toHaveBeenCalledWith("login-1");
  expect(h.pending).toHaveLength(0);
});

test("an expired code fails without asking the back end", async () => {
  const h = harness([]);
  const running = h.flow.start("chatgpt", "我的账号");
  h.release();
  await running;
  h.setNow(TICKET.expiresAt * 1000);
  h.pending.shift()?.run();
  await vi.waitFor(() =>
    expect(h.events.failed).toHaveBeenCalledWith("验证码已过期，请重新登录。"),
  );
  expect(h.session.poll).not.toHaveBeenCalled();
  expect(h.session.cancel).toHaveBeenCalledWith("login-1");
});

test("a sign-in whose user changed ends with that said, at the start or during a poll", async () => {
  const atStart = harness([]);
  const starting = atStart.flow.start("chatgpt", "我的账号");
  atStart.user.current = false;
  atStart.release();
  await starting;
  expect(atStart.events.ticket).not.toHaveBeenCalled();
  expect(atStart.events.failed).toHaveBeenCalledWith("登录账号已改变，请重新打开供应商设置。");
  expect(atStart.session.cancel).toHaveBeenCalledWith("login-1");

  const polling = harness([{ interval: 5, saved: { id: "relay-1" } }]);
  const running = polling.flow.start("chatgpt", "我的账号");
  polling.release();
  await running;
  vi.mocked(polling.session.poll).mockImplementationOnce(async () => {
    polling.user.current = false;
    return { interval: 5, saved: { id: "relay-1" } } as never;
  });
  await polling.tick();
  expect(polling.events.saved).not.toHaveBeenCalled();
  expect(polling.events.failed).toHaveBeenCalledWith("登录账号已改变，请重新打开供应商设置。");
  expect(polling.session.cancel).toHaveBeenCalledWith("login-1");
  expect(polling.pending).toHaveLength(0);
});
