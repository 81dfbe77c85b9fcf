import { act, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { fakeService } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { useInstallingTool } from "@/features/devtools/installer";
import type { SpawnCandidates } from "./commands";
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
