import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { fakeService, Reply } from "@/frame/service/testing/fakeService";
import { SignInFlow } from "./signInFlow";

const PHONE = "13800138000";
const SESSION = { token: "t", user: { id: "u", phone: PHONE } };
const REQUIREMENT = "/api/auth/registration-requirement";
const INVALID_INVITE = Reply.refusal(400, "invite_code_invalid", "邀请码无效");

const signedIn = vi.fn();
let flow: SignInFlow;

const bodiesOf = (path: string) => fakeService.requestsTo(path).map(({ body }) => body);
const verifyAnswers = (...answers: unknown[]) =>
  fakeService.answer("POST /api/auth/verify", () => answers.shift());

async function enterNumber(requirement: unknown = { inviteRequired: false }) {
  fakeService.answer(`POST ${REQUIREMENT}`, () => requirement);
  flow.setPhone(PHONE);
  await vi.advanceTimersByTimeAsync(250);
}

async function enterInvite(text: string) {
  flow.setInviteInput(text);
  await flow.submitInvite();
}

beforeEach(() => {
  vi.useFakeTimers();
  signedIn.mockReset();
  flow = new SignInFlow(signedIn);
  fakeService.answer("POST /api/auth/send-code", () => ({ devCode: "246810" }));
});

afterEach(() => vi.useRealTimers());

test("a known number gets a code and signs in", async () => {
  fakeBridge.handle("get_machine_label", () => "  Li's \t PC ");
  await enterNumber();
  await flow.sendCode();
  expect(flow.view).toMatchObject({ code: "246810", countdown: 60, canSend: false });
  await vi.advanceTimersByTimeAsync(61_000);
  expect(flow.view).toMatchObject({ countdown: 0, canSend: true });

  verifyAnswers(Reply.refusal(400, "invalid_code", "验证码错误"), SESSION);
  await flow.submit();
  expect(flow.view.verifyError).toBe("登录失败:验证码错误");
  await Promise.all([flow.submit(), flow.submit()]);

  expect(signedIn.mock.calls).toEqual([[SESSION]]);
  expect(bodiesOf("/api/auth/verify")[1]).toMatchObject({
    phone: PHONE,
    code: "246810",
    deviceLabel: "Li's PC",
  });
});

const limitOf = (devices: unknown) => ({
  deviceLimit: { maxDevices: 2, devices, loginTicket: "k" },
});

test.each([new Reply(204), new Reply(200)])(
  "a code sent with an empty answer ($status) counts down like any other",
  async (reply) => {
    fakeService.answer("POST /api/auth/send-code", () => reply);
    await enterNumber();
    await flow.sendCode();
    expect(flow.view).toMatchObject({ code: "", countdown: 60, sendError: null, canSend: false });
  },
);

test.each(
  [
    {},
    [],
    { token: "t" },
    { token: "t", user: null },
    { token: 5, user: SESSION.user },
    // The screen would show these, and it cannot show a record as a text.
    limitOf([null]),
    limitOf({}),
    limitOf([{ deviceId: "d", label: { name: "x" }, online: true }]),
    { inviteRequired: { notice: { text: "x" }, registerTicket: "r" } },
    { inviteRequired: { notice: "n", registerTicket: "r", error: ["x"] } },
    { inviteRequired: true },
  ].map((answer) => ({ answer })),
)("an answer of $answer is none to follow, and the sign-in fails instead", async ({ answer }) => {
  await enterNumber();
  await flow.sendCode();
  verifyAnswers(answer);
  await flow.submit();
  expect(signedIn).not.toHaveBeenCalled();
  expect(flow.view).toMatchObject({
    verifyError: "登录失败:出了点问题,请稍后再试",
    verifying: false,
  });
});

test("a session whose answer names the other outcomes as null signs in", async () => {
  await enterNumber();
  await flow.sendCode();
  verifyAnswers({ ...SESSION, deviceLimit: null, inviteRequired: null });
  await flow.submit();
  expect(signedIn.mock.calls).toEqual([[SESSION]]);
  expect(flow.view.verifyError).toBeNull();
});

test("a requirement whose notice is no text fails the check", async () => {
  await enterNumber({ inviteRequired: true, notice: { text: "请填写邀请码" } });
  expect(flow.view).toMatchObject({ inviteDialog: null, canSend: false });
  expect(flow.view.hints).toContain("registrationCheckFailed");
});

test("only the latest valid number is checked, and only its answer counts", async () => {
  fakeService.answer(`POST ${REQUIREMENT}`, async () => {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    return { inviteRequired: true };
  });
  for (const [typed, pause] of [
    ["12800138000", 250],
    ["13700137000", 249],
    ["139 0013-9000", 250],
  ] as const) {
    flow.setPhone(typed);
    await vi.advanceTimersByTimeAsync(pause);
  }
  await enterNumber(new Reply(500));
  await vi.advanceTimersByTimeAsync(1000);
  flow.setCode("1234");

  expect(bodiesOf(REQUIREMENT)).toEqual([{ phone: "13900139000" }, { phone: PHONE }]);
  expect(flow.view).toMatchObject({ inviteDialog: null, canSend: false, canContinue: false });
  expect(flow.view.hints).toContain("registrationCheckFailed");
});

test("a new number needs an invitation before a code is sent", async () => {
  const required = { inviteRequired: true, notice: "仅限受邀" };
  await enterNumber(required);
  flow.dismissInvite();
  expect(flow.view).toMatchObject({ canSend: false, hints: ["inviteDismissed"] });
  flow.reopenInvite();

  fakeService.answer("POST /api/auth/validate-invite-code", () => required);
  await enterInvite(" ab-12 ");
  expect(flow.view).toMatchObject({ inviteDialog: null, hints: ["inviteValidated"] });

  // Somebody else has used it meanwhile.
  fakeService.answer("POST /api/auth/send-code", () => INVALID_INVITE);
  await flow.sendCode();
  expect(bodiesOf("/api/auth/send-code")).toMatchObject([{ inviteCode: "AB-12" }]);
  expect(flow.view).toMatchObject({
    sendError: null,
    inviteDialog: { notice: "仅限受邀", error: "邀请码无效" },
  });

  flow.setPhone("138");
  expect(flow.view.inviteDialog).toBeNull();
});

test("a registration that the service holds back is completed in the dialog", async () => {
  await enterNumber();
  flow.setCode("1234");
  verifyAnswers(
    { inviteRequired: { registerTicket: "first" } },
    { inviteRequired: { registerTicket: "second", error: "已被使用" } },
    Reply.refusal(400, "invalid_ticket", "验证已过期"),
  );
  await flow.submit();
  await enterInvite("USED");
  expect(flow.view.inviteDialog).toMatchObject({ registers: true, error: "已被使用" });

  await enterInvite("GOOD");
  expect(bodiesOf("/api/auth/verify")[2]).toMatchObject({ registerTicket: "second" });
  expect(flow.view).toMatchObject({
    code: "",
    inviteDialog: { registers: false, error: "登录失败:验证已过期" },
  });
});

test("at the device limit, the chosen computer makes room", async () => {
  const computer = { label: null, online: false, lastSeenAt: null, createdAt: "never" };
  const devices = ["0123456789", "0123456789a"].map((deviceId) => ({ ...computer, deviceId }));
  verifyAnswers({ deviceLimit: { maxDevices: 2, devices, loginTicket: "ticket" } }, SESSION);
  await enterNumber();
  flow.setCode("123");
  expect(flow.view.canContinue).toBe(false);
  flow.setCode("1234");

  await flow.submit();
  expect(flow.view.deviceLimitDialog).toMatchObject({
    selectedDeviceId: "0123456789",
    computers: [{ name: "电脑 0123456789", activity: "离线" }, { name: "电脑 01234567" }],
  });
  flow.selectDevice("0123456789a");
  await flow.confirmDevice();

  expect(bodiesOf("/api/auth/verify")[1]).toMatchObject({
    kickDeviceId: "0123456789a",
    loginTicket: "ticket",
  });
  expect(signedIn).toHaveBeenCalledWith(SESSION);
});
