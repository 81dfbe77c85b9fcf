import { beforeEach, expect, test, vi } from "vitest";
import {
  checkNow,
  compareVersions,
  installConfirmed,
  releaseNotes,
  resetThrottle,
  sameUpdate,
  type UpdateState,
  type UpdateStatus,
  updateStore,
} from "./update";
import { updatesApi } from "./commands";

vi.mock("./commands", () => ({
  updatesApi: {
    installLocation: vi.fn(async () => ({ ok: true, reason: null })),
    check: vi.fn(),
    prepare: vi.fn(),
    install: vi.fn(),
    onProgress: vi.fn(),
  },
}));
vi.mock("@/frame/bridge", () => ({
  product: { version: "0.41.52" },
  application: { restart: vi.fn(async () => {}) },
}));
vi.mock("@/frame/session", () => ({ sessionToken: () => "tok" }));
vi.mock("@/frame/service", () => ({ serviceApi: { appPolicy: async () => ({}) } }));
vi.mock("@/frame/service/reports", () => ({ reportFailure: (error: unknown) => String(error) }));

const release = { version: "0.41.53", body: " Faster starts ", size: 0 };

beforeEach(() => {
  vi.mocked(updatesApi.check).mockReset();
  vi.mocked(updatesApi.prepare).mockReset();
  vi.mocked(updatesApi.install).mockReset();
});

test.each([
  ["0.42.0", "0.41.52", 1],
  ["v0.41.52", "0.41.52", 0],
  ["0.41.52-beta", "0.41.52", -1],
  ["0.41.52-alpha", "0.41.52-beta", -1],
  ["1", "0.99.99", 1],
  ["0.42abc.0", "0.0.0", 0],
  ["0.41.5x", "0.41.0", 0],
  ["0..1", "0.0.1", 0],
])("%s against %s", (a, b, order) => {
  expect(compareVersions(a, b)).toBe(order);
});

test("the same release, and the notes worth showing", () => {
  expect(sameUpdate(release, { ...release, body: "Faster starts", size: 9 })).toBe(true);
  expect(sameUpdate(release, { ...release, body: "Other" })).toBe(false);
  expect(sameUpdate(null, null)).toBe(true);
  expect(releaseNotes(release)).toBe("Faster starts");
  for (const body of ["Release v0.41.53", "release android-1.2.3", "0.41.53", "  ", null]) {
    expect(releaseNotes({ ...release, body })).toBeNull();
  }
});

test("a confirmed release is checked, prepared and installed, then the program restarts", async () => {
  const { application } = await import("@/frame/bridge");
  vi.mocked(updatesApi.check).mockResolvedValue(release);
  vi.mocked(updatesApi.prepare).mockResolvedValue({ ...release, size: 300 });
  vi.mocked(updatesApi.install).mockResolvedValue({
    installed: true,
    superseded: false,
    availableVersion: null,
  });
  await installConfirmed(release);
  expect(updatesApi.install).toHaveBeenCalledWith("tok", "0.41.53");
  expect(application.restart).toHaveBeenCalled();
  expect(updateStore.getState().status).toBe("installing");
});

test("a release that changed before the download is offered instead of installed", async () => {
  const newer = { version: "0.41.54", body: null, size: 0 };
  vi.mocked(updatesApi.check).mockResolvedValue(newer);
  await installConfirmed(release);
  expect(updatesApi.prepare).not.toHaveBeenCalled();
  expect(updateStore.getState()).toMatchObject({ status: "available", update: newer });

  vi.mocked(updatesApi.check).mockResolvedValue(release);
  vi.mocked(updatesApi.prepare).mockRejectedValue("下载更新失败: HTTP 404 Not Found");
  await installConfirmed(release);
  expect(updateStore.getState()).toMatchObject({
    status: "error",
    error: "下载更新失败: HTTP 404 Not Found",
  });
});

test("a program that cannot be replaced where it lies is not downloaded", async () => {
  vi.mocked(updatesApi.installLocation).mockResolvedValueOnce({ ok: false, reason: "readonly" });
  await installConfirmed(release);
  expect(updatesApi.check).not.toHaveBeenCalled();
  expect(updateStore.getState()).toMatchObject({ status: "error" });
  expect(updateStore.getState().error).toContain("只读或临时位置");
});

test.each<
  [string, (settle: { resolve(value: unknown): void; reject(error: unknown): void }) => void]
>([
  ["finds the release", (check) => check.resolve(release)],
  ["fails", (check) => check.reject("检查更新失败: offline")],
])(
  "a background check that %s after an installation began leaves the installation's state",
  async (_, settle) => {
    const pending = () => {
      let handle!: { resolve(value: unknown): void; reject(error: unknown): void };
      const promise = new Promise((resolve, reject) => (handle = { resolve, reject }));
      return { promise, handle };
    };
    updateStore.setState({ status: "available", update: release, error: null });
    resetThrottle();
    const background = pending();
    const installCheck = pending();
    vi.mocked(updatesApi.check)
      .mockReturnValueOnce(background.promise as never)
      .mockReturnValueOnce(installCheck.promise as never);
    const checking = checkNow(false);
    const installing = installConfirmed(release);
    await vi.waitFor(() => expect(updatesApi.check).toHaveBeenCalledTimes(2));

    settle(background.handle);
    await checking;
    expect(updateStore.getState()).toMatchObject({ status: "checking", error: null });

    vi.mocked(updatesApi.prepare).mockResolvedValue({ ...release, size: 300 });
    vi.mocked(updatesApi.install).mockResolvedValue({
      installed: true,
      superseded: false,
      availableVersion: null,
    });
    installCheck.handle.resolve(release);
    await installing;
    expect(updateStore.getState().status).toBe("installing");
  },
);

test.each<[UpdateStatus, Partial<UpdateState>]>([
  ["available", { status: "available", update: release }],
  // After a failed installation: the forced-update screen then offers a retry, not a dead button.
  ["error", { status: "idle", update: null }],
])(
  "a background check that finds nothing while the offer stands in %s leaves %o",
  async (status, after) => {
    updateStore.setState({ status, update: release, error: "更新包签名校验失败: x" });
    resetThrottle();
    vi.mocked(updatesApi.check).mockResolvedValue(null);
    await checkNow(false);
    expect(updateStore.getState()).toMatchObject({ ...after, error: null });
  },
);

test("background checks come once a minute, and a clock set back does not hold them off", async () => {
  vi.useFakeTimers({ toFake: ["Date"] });
  try {
    updateStore.setState({ status: "idle", update: null, error: null });
    vi.mocked(updatesApi.check).mockResolvedValue(null);
    vi.setSystemTime(new Date("2026-12-31T23:59:30Z"));
    resetThrottle();
    await checkNow(false);
    vi.setSystemTime(new Date("2027-01-01T00:00:29Z"));
    await checkNow(false);
    expect(updatesApi.check).toHaveBeenCalledTimes(1);
    vi.setSystemTime(new Date("2027-01-01T00:00:30Z"));
    await checkNow(false);
    expect(updatesApi.check).toHaveBeenCalledTimes(2);
    // The clock is put back by a day, as after a correction: the next check is not a day away.
    vi.setSystemTime(new Date("2026-12-31T00:00:30Z"));
    await checkNow(false);
    expect(updatesApi.check).toHaveBeenCalledTimes(3);
    vi.setSystemTime(new Date("2026-12-31T00:00:31Z"));
    await checkNow(false);
    expect(updatesApi.check).toHaveBeenCalledTimes(3);
    // A user's check is never held back.
    await checkNow(true);
    expect(updatesApi.check).toHaveBeenCalledTimes(4);
  } finally {
    vi.useRealTimers();
  }
});
