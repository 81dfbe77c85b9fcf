import { act, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { dialogs } from "@/frame/bridge";
import { ErrorBoundary } from "@/frame/ErrorBoundary";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { formatDateTime } from "@/frame/dates";
import { fakeService, Reply } from "@/frame/service/testing/fakeService";
import { setSession } from "@/frame/session/current";
import { renderInFrame } from "@/frame/testing/render";
import { useInstallingTool } from "@/features/devtools/installer";
import type { SpawnCandidates } from "./commands";
import { StandbyRefusal } from "./failures";
import { standby } from "./standby";
import { TessaryPage } from "./TessaryPage";

const CODEX = "/usr/local/bin/codex";
let candidates: SpawnCandidates;
let finishInstall: (failure?: string) => void;

beforeEach(() => {
  candidates = { paths: [], officialAppInstalled: false, remedy: null };
  fakeBridge.handle("list_codex_spawn_candidates", () => candidates);
  fakeBridge.handle("dev_tools_status", () => ({ codex: { installed: true, applied: true } }));
  fakeBridge.handle("list_codex_projects", () => []);
  fakeBridge.handle("p2p_status", () => ({ running: false, sessions: [], connectedCount: 0 }));
  fakeBridge.handle(
    "install_dev_tool",
    () =>
      new Promise<void>(
        (done, fail) => (finishInstall = (failure) => (failure ? fail(failure) : done())),
      ),
  );
  fakeService.answer("GET /api/remote/pairings", () => []);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  useInstallingTool.setState(null, true);
});

async function switchOn(user: ReturnType<typeof renderInFrame>["user"], dialog = "安装 Codex CLI") {
  await screen.findAllByText("环境未就绪");
  await user.click(screen.getByRole("switch", { name: "接收手机任务" }));
  await user.click(await screen.findByRole("button", { name: "确认开启" }));
  return screen.findByRole("dialog", { name: dialog });
}

test("without Codex, switching on offers the install, which installs and then starts", async () => {
  const start = vi.spyOn(standby, "start").mockResolvedValue();
  const { user } = renderInFrame(<TessaryPage />);
  const dialog = await switchOn(user);
  expect(within(dialog).getByText("需要先安装 Codex CLI")).toBeDefined();
  await user.click(within(dialog).getByRole("button", { name: "一键安装并接收任务" }));

  expect(fakeBridge.callsOf("install_dev_tool")).toEqual([{ tool: "codexCli" }]);
  act(() => {
    fakeBridge.emit("dev-tool-install", { tool: "codexCli", stage: "download", percent: 40 });
    fakeBridge.emit("dev-tool-install-log", { tool: "codexCli", line: "下载中", progress: true });
  });
  expect(within(dialog).getByRole("button", { name: "安装中 40%" })).toHaveProperty(
    "disabled",
    true,
  );
  expect(within(dialog).getByRole("button", { name: "稍后再说" })).toHaveProperty("disabled", true);
  expect(within(dialog).getByText("下载中")).toBeDefined();
  const behind = { name: "接收手机任务", hidden: true };
  expect(screen.getByRole("switch", behind)).toHaveProperty("disabled", true);
  expect(start).not.toHaveBeenCalled();

  candidates = { paths: [CODEX], officialAppInstalled: false, remedy: null };
  await act(async () => finishInstall());
  await waitFor(() => expect(start).toHaveBeenCalledTimes(1));
  expect(screen.queryByRole("dialog")).toBeNull();
  // A good install leaves no log behind.
  expect(screen.queryByText("下载中")).toBeNull();
});

test("a failed install tells why in plain words, keeps its log and checks again", async () => {
  const start = vi.spyOn(standby, "start").mockResolvedValue();
  const { user } = renderInFrame(<TessaryPage />);
  await screen.findAllByText("环境未就绪");
  await user.click(screen.getByRole("button", { name: "一键安装" }));
  act(() => fakeBridge.emit("dev-tool-install-log", { tool: "codexCli", line: "curl: (6)" }));
  const checks = fakeBridge.callsOf("list_codex_spawn_candidates").length;
  await act(async () => finishInstall("当前平台暂不支持一键安装,请点「去官网安装」手动安装"));

  expect(
    await screen.findByText(
      "Codex CLI 安装未成功，可能是网络受限。请稍后重试；如果一直失败，请联系客服。",
    ),
  ).toBeDefined();
  expect(screen.getByText("curl: (6)")).toBeDefined();
  await waitFor(() =>
    expect(fakeBridge.callsOf("list_codex_spawn_candidates").length).toBeGreaterThan(checks),
  );
  expect(fakeService.reports).toContainEqual(
    expect.objectContaining({ path: "tessary.installCodexCli" }),
  );

  // Installed but still not found: the install error says so, and nothing starts.
  await user.click(screen.getByRole("button", { name: "一键安装" }));
  await act(async () => finishInstall());
  expect(
    await screen.findByText("未检测到可用的任务程序。Tessary 需要本机装有 ChatGPT 或 Codex CLI。", {
      selector: "[role=alert] *",
    }),
  ).toBeDefined();
  expect(start).not.toHaveBeenCalled();
});

test("while another tool installs, the page installs nothing", async () => {
  useInstallingTool.setState("node", true);
  const { user } = renderInFrame(<TessaryPage />);
  const dialog = await switchOn(user);
  const install = within(dialog).getByRole("button", { name: "一键安装并接收任务" });
  expect(install).toHaveProperty("disabled", true);
  const behind = screen.getByRole("button", { name: "一键安装", hidden: true });
  expect(behind).toHaveProperty("disabled", true);
  expect(fakeBridge.callsOf("install_dev_tool")).toEqual([]);
});

test("the app's remedies open or install it and say what to do next", async () => {
  fakeBridge.handle("open_codex_app", () => null);
  fakeBridge.handle("install_codex_app", () => {
    throw "应用商店无法打开";
  });
  candidates = { paths: [], officialAppInstalled: true, remedy: "open_official_app" };
  const { user } = renderInFrame(<TessaryPage />);
  const dialog = await switchOn(user, "打开 ChatGPT");
  expect(within(dialog).getByText("请先打开一次 ChatGPT")).toBeDefined();
  await user.click(within(dialog).getByRole("button", { name: "打开 ChatGPT" }));
  expect(
    await within(dialog).findByText(
      "已尝试打开 ChatGPT。等它完成初始化后，回到这里点「重新检测」。",
    ),
  ).toBeDefined();
  expect(fakeBridge.callsOf("install_dev_tool")).toEqual([]);
  await user.click(within(dialog).getByRole("button", { name: "稍后再说" }));

  candidates = { paths: [], officialAppInstalled: false, remedy: "install_official_app" };
  await user.click(screen.getByRole("button", { name: "重新检测" }));
  await user.click(await screen.findByRole("button", { name: "去安装 ChatGPT" }));
  expect(await screen.findByText("应用商店无法打开")).toBeDefined();
  expect(fakeBridge.callsOf("install_codex_app")).toHaveLength(1);
});

const PIXEL = {
  id: "pair_1",
  label: "Pixel",
  phoneDeviceId: "phone-device-0001",
  lastSeenAt: null,
};

test("binding: the code counts down and expires, the phone shows once it claimed the code", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  let paired: (typeof PIXEL)[] | null = null; // null: the service cannot be reached
  fakeService.answer("GET /api/remote/pairings", () =>
    paired ? paired : Reply.refusal(400, "pairings_unavailable", "绑定信息暂时读不到"),
  );
  // The code takes a while to come.
  fakeService.answer("POST /api/remote/pairings/code", async () => {
    await new Promise((done) => setTimeout(done, 600));
    return { code: "bind_1", expiresAt: Date.now() + 2_000 };
  });
  const { user } = renderInFrame(<TessaryPage />);
  await screen.findByText("绑定信息暂时读不到");
  paired = [];
  await user.click(screen.getByRole("button", { name: "绑定手机" }));
  const dialog = await screen.findByRole("dialog", { name: "用 Pelmora 手机客户端扫码绑定" });
  expect(screen.queryByText("绑定信息暂时读不到")).toBeNull();

  expect(await within(dialog).findByRole("img", { name: "绑定二维码" })).toBeDefined();
  expect(within(dialog).getByText("等待手机扫码确认 · 0:02 后失效")).toBeDefined();
  await act(() => vi.advanceTimersByTimeAsync(3_000));
  expect(within(dialog).getByText("等待手机扫码确认 · 0:00 后失效")).toBeDefined();
  const codes = () => fakeService.requestsTo("/api/remote/pairings/code").length;
  const made = codes();
  await user.click(within(dialog).getByRole("button", { name: "重新生成" }));
  await within(dialog).findByText("等待手机扫码确认 · 0:02 后失效");
  expect(codes()).toBe(made + 1);

  // The page draws itself anew every second meanwhile; the poll still comes round.
  paired = [PIXEL];
  for (let second = 0; second < 3; second += 1) {
    act(() => standby.note("info", "心跳"));
    await act(() => vi.advanceTimersByTimeAsync(1_000));
  }
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  expect(screen.getByText("phone-device… · 尚未连接")).toBeDefined();
  await act(() => vi.advanceTimersByTimeAsync(5_000));
  const logged = standby.log.entries().filter((entry) => entry.text === "已绑定手机 Pixel");
  expect(logged).toHaveLength(1);
});

test("a code that could not be made says why and offers a new one, not a wait", async () => {
  let refused = true;
  fakeService.answer("POST /api/remote/pairings/code", () =>
    refused
      ? Reply.refusal(400, "code_unavailable", "绑定码暂时无法生成")
      : { code: "bind_2", expiresAt: Date.now() + 300_000 },
  );
  const { user } = renderInFrame(<TessaryPage />);
  await user.click(await screen.findByRole("button", { name: "绑定手机" }));
  const dialog = await screen.findByRole("dialog", { name: "用 Pelmora 手机客户端扫码绑定" });
  expect(await within(dialog).findByText("绑定码暂时无法生成")).toBeDefined();
  expect(within(dialog).queryByText("正在生成二维码")).toBeNull();
  refused = false;
  await user.click(within(dialog).getByRole("button", { name: "重新生成" }));
  expect(await within(dialog).findByText("等待手机扫码确认 · 5:00 后失效")).toBeDefined();
  expect(within(dialog).queryByText("绑定码暂时无法生成")).toBeNull();
});

test("the bound phone's line says when it last connected", async () => {
  const seen = "2026-03-07T09:05:00Z";
  fakeService.answer("GET /api/remote/pairings", () => [{ ...PIXEL, lastSeenAt: seen }]);
  renderInFrame(<TessaryPage />);
  expect(await screen.findByText(`phone-device… · 最近 ${formatDateTime(seen)}`)).toBeDefined();
});

test("revoking a pairing that the service no longer has says so and removes it", async () => {
  fakeService.answer("GET /api/remote/pairings", () => [PIXEL]);
  fakeService.answer("DELETE /api/remote/pairings", () => {
    fakeService.answer("GET /api/remote/pairings", () => []);
    return { revoked: false };
  });
  const { user } = renderInFrame(<TessaryPage />);
  await user.click(await screen.findByRole("button", { name: "解除绑定" }));
  const dialog = await screen.findByRole("dialog", { name: "确认解除手机绑定" });
  expect(within(dialog).getByText(/^解除后，Pixel 将不能再向这台电脑派发任务/)).toBeDefined();
  await user.click(within(dialog).getByRole("button", { name: "确认解除绑定" }));
  expect(await screen.findByText("这台手机授权已不存在或已解除。")).toBeDefined();
  expect(screen.getByRole("button", { name: "绑定手机" })).toBeDefined();
  expect(fakeService.requestsTo("/api/remote/pairings").at(-2)?.body).toEqual({
    pairingId: "pair_1",
  });
});

test("unbinding syncs the grants of a running link, and a stopped one is not told it failed", async () => {
  fakeService.answer("GET /api/remote/p2p/authorized-phones", () => []);
  // What the back end answers while its link is stopped.
  fakeBridge.handle("p2p_sync_grants", () => Promise.reject(new Error("P2P 尚未启动")));
  fakeBridge.handle("p2p_enforce_grant_freshness", () => true);
  const unbind = async () => {
    fakeService.answer("GET /api/remote/pairings", () => [PIXEL]);
    fakeService.answer("DELETE /api/remote/pairings", () => {
      fakeService.answer("GET /api/remote/pairings", () => []);
      return { revoked: true };
    });
    const { user, unmount } = renderInFrame(<TessaryPage />);
    await user.click(await screen.findByRole("button", { name: "解除绑定" }));
    await user.click(await screen.findByRole("button", { name: "确认解除绑定" }));
    await screen.findByRole("button", { name: "绑定手机" });
    unmount();
  };

  const logged = standby.log.entries().length;
  await unbind();
  expect(fakeBridge.callsOf("p2p_sync_grants")).toEqual([]);
  expect(standby.log.entries().slice(logged)).toEqual([]);

  fakeBridge.handle("p2p_sync_grants", () => 0);
  vi.spyOn(standby, "status", "get").mockReturnValue("running");
  await unbind();
  await waitFor(() => expect(fakeBridge.callsOf("p2p_sync_grants")).toEqual([{ phones: [] }]));
});

test("with the relay service off, switching on switches it on first, and the dialog waits", async () => {
  const start = vi.spyOn(standby, "start").mockResolvedValue();
  let answer: (on: boolean) => void = () => undefined;
  const switchRelayOn = () => new Promise<boolean>((done) => (answer = done));
  candidates = { paths: [CODEX], officialAppInstalled: false, remedy: null };
  const { user } = renderInFrame(<TessaryPage relayActive={false} switchRelayOn={switchRelayOn} />);
  const open = async () => {
    await user.click(await screen.findByRole("switch", { name: "接收手机任务" }));
    await user.click(await screen.findByRole("button", { name: "确认开启" }));
    return screen.findByRole("dialog", { name: "开启服务" });
  };

  let dialog = await open();
  await user.click(within(dialog).getByRole("button", { name: "开启并接收任务" }));
  expect(screen.getByRole("dialog", { name: "开启服务" })).toBeDefined();
  expect(within(dialog).getByRole("button", { name: "稍后再说" })).toHaveProperty("disabled", true);
  expect(start).not.toHaveBeenCalled();
  await act(async () => answer(false));
  expect(await screen.findByText("服务开启失败，请根据左侧提示处理后再试。")).toBeDefined();
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(start).not.toHaveBeenCalled();

  dialog = await open();
  await user.click(within(dialog).getByRole("button", { name: "开启并接收任务" }));
  await act(async () => answer(true));
  await waitFor(() => expect(start).toHaveBeenCalledTimes(1));
  expect(screen.queryByRole("dialog")).toBeNull();
});

test("a Codex project's switch is on when its folder is allowed, and off removes that entry", async () => {
  fakeBridge.handle("list_codex_projects", () => [
    { name: "site", path: "/w/site" },
    { name: "api", path: "/w/api" },
  ]);
  fakeBridge.storeFiles["settings.json"] = {
    "remoteControl.allowedProjects": [
      { id: "kept:1", name: "站点", path: "/w/site" },
      { id: "kept:2", name: "other", path: "/w/other" },
    ],
  };
  const { user } = renderInFrame(<TessaryPage />);
  const site = await screen.findByRole("switch", { name: "允许手机访问 site" });
  await waitFor(() => expect(site.getAttribute("aria-checked")).toBe("true"));
  const api = screen.getByRole("switch", { name: "允许手机访问 api" });
  expect(api.getAttribute("aria-checked")).toBe("false");
  expect(screen.getByText("/w/other")).toBeDefined(); // among the other allowed folders
  await user.click(site);
  await waitFor(() => expect(site.getAttribute("aria-checked")).toBe("false"));
  const stored = fakeBridge.storeFiles["settings.json"]?.["remoteControl.allowedProjects"];
  expect(stored).toEqual([{ id: "kept:2", name: "other", path: "/w/other" }]);
});

test("a Codex project named through a link or with a trailing slash is matched by its real folder", async () => {
  fakeBridge.handle("list_codex_projects", () => [{ name: "site", path: "/w/link/site/" }]);
  fakeBridge.handle("canonicalize_existing_dir", ({ path }: { path: string }) =>
    path === "/w/link/site/" ? "/w/real/site" : path,
  );
  fakeBridge.handle("tessary_scratch_root", () => "/data/scratch");
  const { user } = renderInFrame(<TessaryPage />);
  const site = await screen.findByRole("switch", { name: "允许手机访问 site" });
  await user.click(site);
  await waitFor(() => expect(site.getAttribute("aria-checked")).toBe("true"));
  expect(fakeBridge.storeFiles["settings.json"]?.["remoteControl.allowedProjects"]).toEqual([
    expect.objectContaining({ name: "site", path: "/w/real/site" }),
  ]);
  expect(screen.queryByText("/w/real/site")).toBeNull(); // not among the other allowed folders
  await user.click(site);
  await waitFor(() => expect(site.getAttribute("aria-checked")).toBe("false"));
  expect(fakeBridge.storeFiles["settings.json"]?.["remoteControl.allowedProjects"]).toEqual([]);
});

test("a start that fails says why in the banner: the link's own words, or that one must sign in", async () => {
  candidates = { paths: [CODEX], officialAppInstalled: false, remedy: null };
  fakeBridge.handle("p2p_start", () => Promise.reject("本机直连端口无法打开"));
  for (const command of ["p2p_stop", "set_prevent_sleep"]) fakeBridge.handle(command, () => null);
  const { user } = renderInFrame(<TessaryPage />);
  const switchOnAndSee = async (text: string) => {
    await screen.findAllByText("待命中" === text ? text : "已停止");
    await user.click(screen.getByRole("switch", { name: "接收手机任务" }));
    await user.click(await screen.findByRole("button", { name: "确认开启" }));
    expect(await screen.findByText(text)).toBeDefined();
  };
  await switchOnAndSee("请先登录");
  await setSession({ token: "t", user: { id: "user-1", phone: "13800000000" } });
  await switchOnAndSee("本机直连端口无法打开");
  expect(standby.lastError).toBe("本机直连端口无法打开");
});

test("a failed start's words leave the banner once a new switch starts the standby", async () => {
  candidates = { paths: [CODEX], officialAppInstalled: false, remedy: null };
  const start = vi
    .spyOn(standby, "start")
    .mockRejectedValueOnce(new StandbyRefusal("服务暂时不可用，请稍后再试"))
    .mockResolvedValueOnce();
  const { user } = renderInFrame(<TessaryPage />);
  const switchOn = async () => {
    await user.click(screen.getByRole("switch", { name: "接收手机任务" }));
    await user.click(await screen.findByRole("button", { name: "确认开启" }));
  };
  // Stopped, or still "error" after the start that failed before.
  await screen.findAllByText(/^(已停止|需要重试)$/);
  await switchOn();
  expect(await screen.findByText("服务暂时不可用，请稍后再试")).toBeDefined();
  await switchOn();
  await waitFor(() => expect(start).toHaveBeenCalledTimes(2));
  await waitFor(() => expect(screen.queryByText("服务暂时不可用，请稍后再试")).toBeNull());
});

test("a folder or a project list that cannot be read says why in the back end's words", async () => {
  fakeBridge.handle("list_codex_projects", () => Promise.reject("无法读取 Codex 的项目列表"));
  fakeBridge.handle("canonicalize_existing_dir", () => Promise.reject("所选路径不是文件夹"));
  vi.spyOn(dialogs, "chooseFolder").mockResolvedValue("/w/gone");
  const { user } = renderInFrame(<TessaryPage />);
  expect(await screen.findByText("无法读取 Codex 的项目列表")).toBeDefined();
  await user.click(screen.getByRole("button", { name: "选择其他文件夹" }));
  expect(await screen.findByText("所选路径不是文件夹")).toBeDefined();
});

test.each([
  ["no list", null],
  ["a pairing of null", [null]],
  ["a pairing without its phone", [{ id: "p1", label: "" }]],
])("pairings answered with %s read as a failed read, and the window stays", async (_, answer) => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  fakeService.answer("GET /api/remote/pairings", () => answer);
  renderInFrame(
    <ErrorBoundary>
      <TessaryPage />
    </ErrorBoundary>,
  );
  expect(await screen.findByText("出了点问题,请稍后再试")).toBeDefined();
  expect(screen.queryByText("界面出错了")).toBeNull();
});

test("a bind code answered without its expiry says it failed, not a countdown of NaN", async () => {
  fakeService.answer("POST /api/remote/pairings/code", () => ({ code: "bind_3" }));
  const { user } = renderInFrame(<TessaryPage />);
  await user.click(await screen.findByRole("button", { name: "绑定手机" }));
  const dialog = await screen.findByRole("dialog", { name: "用 Pelmora 手机客户端扫码绑定" });
  expect(await within(dialog).findByText("出了点问题,请稍后再试")).toBeDefined();
  expect(within(dialog).queryByText(/NaN/)).toBeNull();
});

test("after a copy the card shows the link that the copied report was built from", async () => {
  vi.spyOn(standby, "status", "get").mockReturnValue("running");
  let rxBytes = 1024;
  fakeBridge.handle("p2p_status", () => ({
    running: true,
    connectedCount: 1,
    sessions: [
      {
        peer: "p1",
        label: "小米手机",
        path: "direct",
        rttMs: 12,
        connectedAtMs: Date.now(),
        rxBytes,
        txBytes: 0,
        lostPackets: 0,
        pathsOpen: 1,
      },
    ],
  }));
  fakeBridge.handle("tessary_store_initialize", () => null);
  fakeBridge.handle("tessary_diagnostics", () => null);
  const { user } = renderInFrame(<TessaryPage />);
  await screen.findByText(/收 1\.0 KB/);

  rxBytes = 1536;
  await user.click(screen.getByRole("button", { name: "复制日志" }));
  const report = await navigator.clipboard.readText();
  expect(report).toContain("收 1.5 KB");
  // At once, not at the next read of the link, which comes every three seconds.
  expect(await screen.findByText(/收 1\.5 KB/, {}, { timeout: 1500 })).toBeTruthy();
});

test("a phone that connects shows on the card once the back end counts it, not at the next read", async () => {
  vi.spyOn(standby, "status", "get").mockReturnValue("running");
  fakeService.answer("GET /api/remote/pairings", () => [PIXEL]);
  let sessions: object[] = [];
  fakeBridge.handle("p2p_status", () => ({
    running: true,
    sessions,
    connectedCount: sessions.length,
  }));
  renderInFrame(<TessaryPage />);
  await screen.findByText("phone-device… · 尚未连接");
  await screen.findAllByText("待命中，此刻没有手机连着这台电脑");

  sessions = [{ peer: "p1", label: "小米手机", path: "direct", rttMs: 12, connectedAtMs: 0 }];
  act(() => fakeBridge.emit("p2p://connections", { count: 1 }));
  // Well before the next read of the link, which comes every three seconds.
  expect(await screen.findByText("小米手机", {}, { timeout: 1500 })).toBeTruthy();
});

test("a long project name, folder or link id that the page cuts short can be read whole", async () => {
  const deep = `/home/user/${"客户项目/".repeat(12)}网站`;
  const name = "一个名字很长很长的项目".repeat(6);
  fakeBridge.handle("list_codex_projects", () => [{ name, path: deep }]);
  fakeBridge.storeFiles["settings.json"] = {
    "remoteControl.allowedProjects": [{ id: "kept:1", name: "other", path: `${deep}/旧版` }],
  };
  vi.spyOn(standby, "status", "get").mockReturnValue("running");
  const endpointId = "ab".repeat(32);
  fakeBridge.handle("p2p_status", () => ({
    running: true,
    endpointId,
    connectedCount: 0,
    authorizedCount: 1,
    grantsUsable: true,
    profile: { udp_v4: true, udp_v6: false, has_global_v6: false },
    sessions: [],
  }));
  renderInFrame(<TessaryPage />);
  await screen.findByRole("switch", { name: `允许手机访问 ${name}` });
  for (const text of [name, deep, `${deep}/旧版`, endpointId]) {
    const shown = await screen.findByText(text);
    expect(shown.closest("[title]")?.getAttribute("title")).toBe(text);
  }
});
