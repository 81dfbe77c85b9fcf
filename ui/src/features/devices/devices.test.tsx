import { screen, waitFor, within } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import { ErrorBoundary } from "@/frame/ErrorBoundary";
import { fakeService, Reply } from "@/frame/service/testing/fakeService";
import { AuthProvider, expireSession, onSessionStep } from "@/frame/session";
import { authState } from "@/frame/session/auth";
import { login } from "@/frame/session/auth";
import { renderInFrame } from "@/frame/testing/render";
import { DevicesCard } from "./DevicesCard";
import { deviceName } from "./devices";
import { PhoneCard } from "./PhoneCard";

const SESSION = { token: "token", user: { id: "u", phone: "13800138000" } };

beforeEach(async () => {
  expireSession();
  await login(SESSION);
});

function renderSettings() {
  return renderInFrame(
    <AuthProvider>
      <PhoneCard />
      <DevicesCard />
    </AuthProvider>,
  );
}

test("names a device by its label, else by its kind and a shortened id", () => {
  const cases = [
    [{ kind: "desktop", label: "", deviceId: "abcdef0123456789" }, "电脑 abcdef01…6789"],
    [{ kind: "mobile", label: "  ", deviceId: "short-id" }, "手机 short-id"],
    [{ kind: "desktop", label: " 办公室 ", deviceId: "abcdef0123456789" }, "办公室"],
  ] as const;
  for (const [device, name] of cases) expect(deviceName(device)).toBe(name);
});

test("lists the devices, counts the computers against the limit, and signs another one out", async () => {
  let devices = [
    { kind: "desktop", deviceId: "this-one", label: "本机", current: true, online: true },
    { kind: "mobile", deviceId: "phone-1", label: "", current: false, online: false },
    { kind: "desktop", deviceId: "abcdef0123456789", label: "", current: false, online: false },
  ].map((device) => ({ ...device, createdAt: "2026-03-07T09:05:00Z", lastSeenAt: null }));
  fakeService.answer("GET /api/account/devices", () => ({ devices, maxDevices: 3 }));
  let refuse = true;
  fakeService.answer("DELETE /api/account/devices", ({ body }) => {
    if (refuse) return Reply.refusal(409, "busy", "稍后再试");
    devices = devices.filter(
      ({ deviceId }) => deviceId !== (body as { deviceId: string }).deviceId,
    );
    return {};
  });
  const { user } = renderSettings();

  await screen.findByText("电脑 abcdef01…6789");
  expect(screen.getByText("2/3")).toBeTruthy();
  expect(screen.getByText(/最多可同时登录 3 台电脑/)).toBeTruthy();
  // This computer cannot be signed out from here; the phone and the other computer can.
  expect(screen.getAllByRole("button", { name: "下线" })).toHaveLength(2);
  expect(screen.getByText("当前设备")).toBeTruthy();

  await user.click(screen.getAllByRole("button", { name: "下线" })[1]!);
  const dialog = await screen.findByRole("dialog", { name: "下线这台设备？" });
  expect(dialog.textContent).toContain("电脑 abcdef01…6789 将不能继续使用");
  await user.click(within(dialog).getByRole("button", { name: "确认下线" }));
  await within(dialog).findByText("稍后再试");

  refuse = false;
  await user.click(within(dialog).getByRole("button", { name: "确认下线" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  await waitFor(() => expect(screen.queryByText("电脑 abcdef01…6789")).toBeNull());
  expect(screen.getByText("1/3")).toBeTruthy();
});

test("moves the account to a new number after the current one is proven", async () => {
  fakeService.answer("GET /api/account/devices", () => ({ devices: [] }));
  fakeService.answer("POST /api/auth/send-code", ({ body }) =>
    (body as { phone: string }).phone === SESSION.user.phone ? { devCode: "111111" } : {},
  );
  fakeService.answer("POST /api/account/phone/verify-old", ({ body }) =>
    (body as { code: string }).code === "111111" ? { ticket: "t1" } : Reply.refusal(400, "bad"),
  );
  fakeService.answer("POST /api/account/phone", ({ body }) => {
    expect(body).toEqual({ phone: "13912345678", code: "222222", ticket: "t1" });
    return { user: { id: "u", phone: "13912345678" } };
  });
  const { user } = renderSettings();
  await screen.findByText("暂无已登录的设备。");
  // The session goes on with the new number: nothing that begins a session runs again.
  const begun: string[] = [];
  const takeBack = [
    onSessionStep("session.openGuard", () => begun.push("openGuard")),
    onSessionStep("session.forgetAccount", () => begun.push("forgetAccount")),
  ];

  await user.click(screen.getByRole("button", { name: "修改" }));
  expect(screen.getByText(/请先验证当前手机号 138\*\*\*\*8000/)).toBeTruthy();
  const oldCode = screen.getByPlaceholderText("当前手机号收到的验证码");
  await user.click(screen.getByRole("button", { name: "获取验证码" }));
  // The development code fills the empty field, and the button counts down.
  await waitFor(() => expect(oldCode).toHaveProperty("value", "111111"));
  await screen.findByRole("button", { name: /^\d+s$/ });
  await user.click(screen.getByRole("button", { name: "下一步" }));

  await screen.findByText(/当前手机号已验证/);
  const newPhone = screen.getByLabelText("新手机号");
  const send = screen.getByRole("button", { name: "获取验证码" });
  await user.type(newPhone, "120-1234-5678");
  expect(newPhone).toHaveProperty("value", "12012345678");
  expect(send).toHaveProperty("disabled", true);
  await user.clear(newPhone);
  // A number pasted with its separators keeps all of its digits.
  await user.click(newPhone);
  await user.paste("139 1234 5678");
  expect(newPhone).toHaveProperty("value", "13912345678");
  // The countdown of the first number does not hold back the code for the new one.
  expect(send).toHaveProperty("disabled", false);
  await user.click(send);
  const newCode = screen.getByPlaceholderText("新手机号收到的验证码");
  await user.click(newCode);
  await user.paste("222 222");
  expect(newCode).toHaveProperty("value", "222222");
  await user.click(screen.getByRole("button", { name: "确认修改" }));
  await screen.findByText("13912345678");
  expect(screen.getByRole("button", { name: "修改" })).toBeTruthy();
  expect(authState.getState().session).toEqual({
    token: "token",
    user: { id: "u", phone: "13912345678" },
  });
  expect(begun).toEqual([]);
  takeBack.forEach((step) => step());
});

test("shows why the last step failed, not an earlier failure of another", async () => {
  fakeService.answer("GET /api/account/devices", () => ({ devices: [] }));
  fakeService.answer("POST /api/auth/send-code", () => Reply.refusal(429, "rate", "发送过于频繁"));
  fakeService.answer("POST /api/account/phone/verify-old", () =>
    Reply.refusal(400, "bad_code", "验证码错误"),
  );
  const { user } = renderSettings();
  await screen.findByText("暂无已登录的设备。");

  await user.click(screen.getByRole("button", { name: "修改" }));
  await user.click(screen.getByRole("button", { name: "获取验证码" }));
  await screen.findByText("发送过于频繁");
  await user.type(screen.getByPlaceholderText("当前手机号收到的验证码"), "1234");
  await user.click(screen.getByRole("button", { name: "下一步" }));
  await screen.findByText("验证码错误");
  expect(screen.queryByText("发送过于频繁")).toBeNull();

  // And the other way round: a later send failure replaces the verification's.
  await user.click(screen.getByRole("button", { name: "获取验证码" }));
  await screen.findByText("发送过于频繁");
  expect(screen.queryByText("验证码错误")).toBeNull();
});

test.each([
  ["no list", { devices: {} }],
  ["a device of null", { devices: [null] }],
  ["a device without its id", { devices: [{ kind: "desktop", label: "" }] }],
])("a device answer with %s reads as a failed read, and the window stays", async (_, answer) => {
  const crashes = vi.spyOn(console, "error").mockImplementation(() => {});
  fakeService.answer("GET /api/account/devices", () => answer);
  renderInFrame(
    <ErrorBoundary>
      <DevicesCard />
    </ErrorBoundary>,
  );
  expect(await screen.findByText("出了点问题,请稍后再试")).toBeTruthy();
  expect(screen.queryByText("界面出错了")).toBeNull();
  crashes.mockRestore();
});
