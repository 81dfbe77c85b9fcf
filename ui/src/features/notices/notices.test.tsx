import { act, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { queryClient } from "@/frame/queryClient";
import { fakeService } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { FallbackChannel } from "./FallbackChannel";
import { setHostPreference } from "@/features/codex/host";
import { closeAllDialogs, DialogHost, openDialog } from "@/frame/dialogs";
import { useToast } from "@/frame/toast";
import { GateNotices } from "./GateNotices";
import { UpgradeDialog, useCodexUpgrade } from "./UpgradeControl";
import { formatDownloadSize } from "./upgrade";
import { dropFirstRisk, entitlementNoticed, gateState, handleGateEvent } from "./gate";

function effects() {
  return { refetchSubscription: vi.fn(), toast: vi.fn(), notify: vi.fn() };
}

beforeEach(() => gateState.setState({ risks: [], entitlement: null }));

test("risk notices queue once for each code and show one after another", () => {
  const sent = effects();
  handleGateEvent({ code: "content_policy_blocked", request_id: "r1" }, sent);
  handleGateEvent({ code: "content_policy_blocked", request_id: "r2" }, sent);
  handleGateEvent({ code: "cyber_policy" }, sent);
  handleGateEvent({ code: "http_transport_required" }, sent);
  // Codes come from the service's header: one that names what every object inherits is unknown.
  for (const code of ["constructor", "toString", "__proto__", "hasOwnProperty"]) {
    handleGateEvent({ code }, sent);
  }
  expect(sent.toast).not.toHaveBeenCalled();
  expect(gateState.getState().risks.map(({ code, requestId }) => [code, requestId])).toEqual([
    ["content_policy_blocked", "r1"],
    ["cyber_policy", null],
  ]);
  expect(sent.notify).toHaveBeenCalledTimes(3);
  dropFirstRisk();
  expect(gateState.getState().risks[0]?.title).toBe("安全检查未通过");
});

test("a risk notice waits while the support dialog is open", async () => {
  function Support({ onClose }: { onClose(): void }) {
    return (
      <div role="dialog" aria-label="support">
        <button onClick={onClose}>close support</button>
      </div>
    );
  }
  handleGateEvent({ code: "content_policy_blocked" }, effects());
  handleGateEvent({ code: "account_disabled", request_id: "r9" }, effects());
  const { user } = renderInFrame(
    <>
      <GateNotices openSupport={() => openDialog(Support)} />
      <DialogHost />
    </>,
  );
  await user.click(
    within(await screen.findByRole("dialog", { name: "内容安全检查未通过" })).getByRole("button", {
      name: "联系客服",
    }),
  );
  expect(screen.getAllByRole("dialog").map((dialog) => dialog.getAttribute("aria-label"))).toEqual([
    "support",
  ]);
  await user.click(screen.getByRole("button", { name: "close support" }));
  await screen.findByRole("dialog", { name: "账号已停用" });
  expect(screen.getByText("请求编号：r9")).toBeTruthy();
  closeAllDialogs();
});

test("a downgraded model opens its dialog once, then only toasts, and needs both names", () => {
  const sent = effects();
  handleGateEvent({ code: "model_entitlement_downgraded", from_model: "big", to_model: " " }, sent);
  expect([sent.toast, sent.notify].map((mock) => mock.mock.calls.length)).toEqual([0, 0]);

  const event = { code: "model_entitlement_downgraded", from_model: " big ", to_model: "small" };
  handleGateEvent(event, sent);
  expect(gateState.getState().entitlement).toEqual({ from: "big", to: "small" });
  handleGateEvent(event, sent);
  expect(sent.toast).toHaveBeenCalledWith("big 为订阅用户专属,本次已改用 small", "warning");

  // An active subscription forgets the notice, so that a later downgrade explains itself again.
  entitlementNoticed.remove();
  gateState.setState({ entitlement: null });
  handleGateEvent(event, sent);
  expect(gateState.getState().entitlement).not.toBeNull();
});

test("the window's gate toasts never carry the success mark", () => {
  renderInFrame(<GateNotices openSupport={() => {}} />);
  entitlementNoticed.write(true);
  const downgraded = { code: "model_entitlement_downgraded", from_model: "big", to_model: "small" };
  for (const [event, kind] of [
    [downgraded, "warning"],
    [{ code: "usage_limit_reached" }, "failed"],
  ] as const) {
    act(() => fakeBridge.emit("codex-proxy-gate", event));
    expect(useToast.getState()?.kind).toBe(kind);
  }
  entitlementNoticed.remove();
});

test("a used-up plan toasts, refetches the overview and notifies towards recharging", () => {
  const sent = effects();
  handleGateEvent({ code: "usage_limit_reached" }, sent);
  expect(sent.refetchSubscription).toHaveBeenCalledTimes(1);
  expect(sent.toast).toHaveBeenCalledWith("套餐额度已用完,可在「总览」页提高额度上限", "failed");
  expect(sent.notify).toHaveBeenCalledWith(
    expect.objectContaining({ title: "Pelmora · 套餐额度已用完", target: { view: "recharge" } }),
  );
});

test("declining the emergency channel leaves a pill for that outage, and a new one asks again", async () => {
  let epoch = "e1";
  let consentEpoch: string | null = null;
  const channel = () => ({
    available: true,
    epoch,
    consented: consentEpoch === epoch,
    model: "standby-1",
  });
  fakeService.answer("GET /api/gateway/fallback", channel);
  fakeService.answer("POST /api/gateway/fallback", ({ body }) => {
    const { accept } = body as { accept: boolean };
    consentEpoch = accept ? epoch : null;
    return channel();
  });
  const { user } = renderInFrame(<FallbackChannel />);

  await user.click(await screen.findByRole("button", { name: "启用应急通道" }));
  await screen.findByText(/当前由应急通道 standby-1 接管/);
  await user.click(screen.getByRole("button", { name: "停用" }));
  await screen.findByText(/可启用免费应急通道继续工作/);
  expect(screen.queryByRole("dialog")).toBeNull();

  epoch = "e2";
  await queryClient.refetchQueries({ queryKey: ["fallback-channel"] });
  await screen.findByRole("dialog", { name: "ChatGPT 服务暂时不可用" });
  await waitFor(() => expect(screen.queryByRole("status")).toBeNull());
});

test("the download size is told in the largest unit that fits", () => {
  const cases: [number, string][] = [
    [0, "0 B"],
    [-5, "0 B"],
    [1023, "1023 B"],
    [1536, "2 KB"],
    [140 * 1024 * 1024, "140 MB"],
    [1.25 * 1024 ** 3, "1.25 GB"],
  ];
  for (const [bytes, text] of cases) expect(formatDownloadSize(bytes)).toBe(text);
});

test("the upgrade waits until ChatGPT has been closed", async () => {
  let running = true;
  fakeBridge.handle("codex_app_running", () => running);
  const onConfirm = vi.fn();
  const { user } = renderInFrame(
    <UpgradeDialog
      installed="1.0"
      latest="1.1"
      size={null}
      onConfirm={onConfirm}
      onClose={() => {}}
    />,
  );
  await screen.findByText("ChatGPT 正在运行,请先退出后再升级。");
  const confirm = screen.getByRole("button", { name: "开始升级" });
  expect(confirm).toHaveProperty("disabled", true);
  running = false;
  await user.click(screen.getByRole("button", { name: "重新检查" }));
  await waitFor(() => expect(confirm).toHaveProperty("disabled", false));
  await user.click(confirm);
  expect(onConfirm).toHaveBeenCalledTimes(1);
});

test("the app's upgrade is offered until the app is known to be missing, and not to a CLI user", async () => {
  // The app is not found yet: detection fails, and the check goes on.
  fakeBridge.handle("detect_codex_app", () => {
    throw new Error("not looked for yet");
  });
  fakeBridge.handle("check_codex_app_update", () => ({
    updateAvailable: true,
    installedVersion: "1.0",
    latestVersion: "1.1",
    latestSize: null,
  }));
  function Upgrade() {
    const { upgrade } = useCodexUpgrade();
    return upgrade && <button onClick={upgrade.onClick}>{upgrade.label}</button>;
  }
  const { unmount } = renderInFrame(<Upgrade />);
  await screen.findByRole("button", { name: "升级" });
  unmount();

  queryClient.clear();
  setHostPreference("cli");
  renderInFrame(<Upgrade />);
  await waitFor(() => expect(fakeBridge.callsOf("detect_codex_app").length).toBeGreaterThan(1));
  expect(fakeBridge.callsOf("check_codex_app_update")).toHaveLength(1);
  setHostPreference("auto");
});
