import { afterEach, describe, expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { queryClient } from "@/frame/queryClient";
import { fakeService, Reply } from "@/frame/service/testing/fakeService";
import { authState, login, logout } from "./auth";
import { expireSession, loadSession, sessionToken, setSession } from "./current";
import { getDeviceId, newDeviceId } from "./device";
import { onSessionStep, type SessionStep } from "./steps";
import { userSetting } from "./userSettings";
import { selectedWorkspaceId, selectWorkspace } from "./workspace";

const sessionOf = (id: string) => ({ token: `token-${id}`, user: { id, phone: "13800138000" } });
const storedSession = () => fakeBridge.storeFiles["session.json"]?.session;

const registrations: (() => void)[] = [];
const during = (step: SessionStep, work: () => unknown) =>
  registrations.push(onSessionStep(step, work));

afterEach(() => {
  for (const takeBack of registrations.splice(0)) takeBack();
  vi.useRealTimers();
  localStorage.clear();
});

describe("what an older version left in local storage", () => {
  test("stays there until the session is safe in the store", async () => {
    localStorage.setItem("pelmora.session", JSON.stringify(sessionOf("old")));
    fakeBridge.handle("plugin:store|set", () => Promise.reject("disk full"));
    expect(await loadSession()).toEqual(sessionOf("old"));
    expect(localStorage.getItem("pelmora.session")).not.toBeNull();

    fakeBridge.reset();
    fakeBridge.storeFiles["session.json"] = { session: { token: 7 } };
    await loadSession();
    expect(storedSession()).toEqual(sessionOf("old"));
    expect(localStorage.getItem("pelmora.session")).toBeNull();
  });

  test("stays this device's id", async () => {
    localStorage.setItem("pelmora.deviceId", "device-1");
    expect(await Promise.all([getDeviceId(), getDeviceId()])).toEqual(["device-1", "device-1"]);
    expect(fakeBridge.callsOf("plugin:store|set")).toEqual([
      { path: "device.json", key: "deviceId", value: "device-1" },
    ]);
  });
});

test("a platform that makes no UUIDs gets an id of the time and eight random characters", () => {
  const { getRandomValues } = crypto;
  vi.stubGlobal("crypto", { getRandomValues: getRandomValues.bind(crypto) });
  try {
    expect(newDeviceId()).toMatch(/^dev-[0-9a-z]+-[0-9a-z]{8}$/);
  } finally {
    vi.unstubAllGlobals();
  }
  expect(newDeviceId()).toMatch(
    /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
  );
});

test("a setting from before there were users goes to the first user only", async () => {
  fakeBridge.storeFiles["settings.json"] = { colour: "red" };
  const colour = userSetting("colour");
  await setSession(sessionOf("a"));
  expect(await colour.read()).toBe("red");

  await setSession(sessionOf("b"));
  expect(await colour.read()).toBeUndefined();
  await colour.write("blue");
  expect(fakeBridge.storeFiles["settings.json"]).toEqual({ "colour.a": "red", "colour.b": "blue" });
});

describe("signing out", () => {
  test("runs each step once and in order, past one that fails", async () => {
    await loadSession();
    await login(sessionOf("a"));
    selectWorkspace("team-1");
    queryClient.setQueryData(["account"], "a's");
    const steps: string[] = [];
    during("logout.clearRelayConfig", () => steps.push("clear"));
    during("logout.stopProxy", () => Promise.reject("端口被占用"));
    during("session.closeGuard", () => steps.push("close"));
    fakeService.answer("POST /api/relay/revoke", ({ headers }) => {
      steps.push(`revoke with ${headers.authorization}`);
    });

    const signingOut = Promise.all([logout(), logout()]);
    expect(steps).toEqual(["close"]);
    await signingOut;

    expect(steps).toEqual(["close", "revoke with Bearer token-a", "clear"]);
    expect([authState.getState().session, storedSession()]).toEqual([null, undefined]);
    expect(queryClient.getQueryData(["account"])).toBeUndefined();
    expect(selectedWorkspaceId()).toBe("personal");
    await expect
      .poll(() => fakeService.reports)
      .toMatchObject([{ message: "端口被占用", path: "logout.stopProxy" }]);
  });

  test("waits eight seconds at most for the service", async () => {
    await login(sessionOf("a"));
    vi.useFakeTimers();
    fakeService.answer("POST /api/relay/revoke", () => new Promise(() => {}));

    void logout();
    await vi.advanceTimersByTimeAsync(7999);
    expect(sessionToken()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(authState.getState().session).toBeNull();
  });

  test("is not told as an expiry when the service has ended the session already", async () => {
    await login(sessionOf("a"));
    fakeService.answer("POST /api/relay/revoke", () => Reply.refusal(401, "unauthorized"));
    await logout();
    expect(authState.getState()).toMatchObject({ session: null, sessionExpired: false });
  });
});

test("an expiry leaves the gateway alone, and the next sign-in waits for its writes", async () => {
  await login(sessionOf("a"));
  vi.useFakeTimers();
  const steps: string[] = [];
  during("logout.stopProxy", () => steps.push("stop"));
  during("session.openGuard", () => steps.push("open"));
  during("sessionExpired.drain", async () => {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    steps.push("drained");
  });

  expireSession();
  expect(authState.getState()).toMatchObject({ session: null, sessionExpired: true });
  void login(sessionOf("b"));
  await vi.advanceTimersByTimeAsync(1000);

  expect(steps).toEqual(["drained", "open"]);
  expect(authState.getState()).toMatchObject({ session: sessionOf("b"), sessionExpired: false });
  expect(storedSession()).toEqual(sessionOf("b"));
});
