import { screen, waitFor } from "@testing-library/react";
import { beforeEach, expect, test } from "vitest";
import { fakeService, Reply } from "@/frame/service/testing/fakeService";
import { AuthProvider, expireSession, sessionToken } from "@/frame/session";
import { renderInFrame } from "@/frame/testing/render";
import { LoginScreen } from "./LoginScreen";

const SESSION = { token: "token", user: { id: "u", phone: "13800138000" } };

async function enterPhone(inviteRequired: boolean) {
  fakeService.answer("POST /api/auth/registration-requirement", () => ({ inviteRequired }));
  const { user } = renderInFrame(
    <AuthProvider>
      <LoginScreen />
    </AuthProvider>,
  );
  const phone = await screen.findByLabelText<HTMLInputElement>("手机号");
  await user.paste("138 0013 8000");
  return { user, phone };
}

beforeEach(() => expireSession());

test("the invitation dialog hands the focus back to the number, and can be reopened", async () => {
  fakeService.answer("POST /api/auth/validate-invite-code", () => ({ inviteRequired: true }));
  const { user, phone } = await enterPhone(true);
  await screen.findByText("13800138000 尚未注册");
  await user.click(screen.getByRole("button", { name: "更换手机号" }));
  await waitFor(() => expect([phone.selectionStart, phone.selectionEnd]).toEqual([0, 11]));
  expect(document.activeElement).toBe(phone);

  await user.click(screen.getByRole("button", { name: "填写邀请码" }));
  await user.keyboard("demo{Enter}");
  await screen.findByText(/邀请码验证成功/);
  expect(screen.queryByRole("dialog")).toBeNull();
});

test("at the device limit, a failure shows in the dialog and another choice signs in", async () => {
  const devices = ["office", "home"].map((name) => ({ deviceId: name, label: name }));
  fakeService.answer("POST /api/auth/verify", ({ body }) => {
    const { kickDeviceId } = body as { kickDeviceId?: string };
    if (!kickDeviceId) return { deviceLimit: { maxDevices: 2, devices, loginTicket: "ticket" } };
    return kickDeviceId === "home" ? SESSION : Reply.refusal(400, "gone", "设备不存在");
  });
  const { user } = await enterPhone(false);
  await user.type(screen.getByLabelText("验证码"), "246810");
  await waitFor(() => expect(screen.getByText("继续")).toHaveProperty("disabled", false));
  await user.keyboard("{Enter}");

  const dialog = await screen.findByRole("dialog", { name: "选择要下线的电脑" });
  const confirm = screen.getByRole("button", { name: "下线选中的电脑并登录" });
  await user.click(confirm);
  await waitFor(() => expect(dialog.textContent).toContain("登录失败:设备不存在"));

  await user.click(screen.getByRole("radio", { name: /home/ }));
  await user.click(confirm);
  await waitFor(() => expect(sessionToken()).toBe("token"));
});
