import { act, screen, within } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
import { useInstallingTool } from "@/features/devtools/installer";
import { EnvironmentCard } from "./ConnectionView";

afterEach(() => useInstallingTool.setState(null, true));

/** A machine without the CLI whose installation waits until the test finishes it. */
function missingCli() {
  const machine = { installed: false, finish: (_failure?: string) => {} };
  fakeBridge.handle("codex_cli_status", () => ({
    installed: machine.installed,
    version: machine.installed ? "0.154.0" : null,
    path: machine.installed ? "/usr/local/bin/codex" : null,
  }));
  fakeBridge.handle(
    "install_dev_tool",
    () =>
      new Promise<void>((done, fail) => {
        machine.finish = (failure) => (failure ? fail(failure) : done());
      }),
  );
  return machine;
}

const cliRow = () => screen.getByText("Codex CLI").closest("li") as HTMLElement;

test("the CLI row installs the CLI, follows its progress and log, and detects it afterwards", async () => {
  const machine = missingCli();
  const { user } = renderInFrame(<EnvironmentCard />);
  await screen.findByText("未检测到；可在此安装后通过终端使用。");
  expect(cliRow().dataset.check).toBe("warn");

  await user.click(within(cliRow()).getByRole("button", { name: "一键安装" }));
  expect(fakeBridge.callsOf("install_dev_tool")).toEqual([{ tool: "codexCli" }]);
  expect(cliRow().dataset.check).toBe("pending");
  expect(within(cliRow()).getByText("正在运行官方安装脚本…")).toBeTruthy();
  const button = within(cliRow()).getByRole("button", { name: "正在安装…" });
  expect((button as HTMLButtonElement).disabled).toBe(true);
  expect(screen.getByRole("log").textContent).toBe("等待输出…");

  act(() => {
    fakeBridge.emit("dev-tool-install", {
      tool: "codexCli",
      stage: "download",
      percent: 42,
      step: "script",
    });
    fakeBridge.emit("dev-tool-install-log", { tool: "codexCli", line: "下载 10%", progress: true });
    fakeBridge.emit("dev-tool-install-log", { tool: "codexCli", line: "下载 42%", progress: true });
  });
  expect(within(cliRow()).getByRole("button", { name: "下载中 42%" })).toBeTruthy();
  expect(screen.getByRole("log").textContent).toBe("下载 42%");
  // While it runs, the log's header tells the stage.
  expect(screen.getByRole("button", { name: /正在运行官方安装脚本…\s*收起终端/ })).toBeTruthy();

  act(() =>
    fakeBridge.emit("dev-tool-install", {
      tool: "codexCli",
      stage: "done",
      percent: 100,
      step: "",
    }),
  );
  expect(within(cliRow()).getByText("安装完成")).toBeTruthy();

  machine.installed = true;
  await act(async () => machine.finish());
  expect(await screen.findByText("已检测到，可在终端中使用。")).toBeTruthy();
  expect(cliRow().dataset.check).toBe("ok");
  expect(within(cliRow()).queryByRole("button")).toBeNull();
  // A finished installation leaves no log and no error behind.
  expect(screen.queryByRole("log")).toBeNull();
  expect(screen.queryByRole("alert")).toBeNull();
});

test("a CLI installed elsewhere shows once the window has the focus again", async () => {
  const machine = missingCli();
  renderInFrame(<EnvironmentCard />);
  await screen.findByText("未检测到；可在此安装后通过终端使用。");

  // The user installs it in a terminal, and comes back to the window.
  machine.installed = true;
  act(() => {
    fakeBridge.emit("window-focus-changed", false);
    fakeBridge.emit("window-focus-changed", true);
  });
  expect(await screen.findByText("已检测到，可在终端中使用。")).toBeTruthy();
  expect(cliRow().dataset.check).toBe("ok");
  expect(within(cliRow()).queryByRole("button", { name: "一键安装" })).toBeNull();
});

test("a failed installation says why and keeps its log, and the row offers the install again", async () => {
  const machine = missingCli();
  const { user } = renderInFrame(<EnvironmentCard />);
  await screen.findByText("未检测到；可在此安装后通过终端使用。");
  await user.click(within(cliRow()).getByRole("button", { name: "一键安装" }));
  act(() =>
    fakeBridge.emit("dev-tool-install-log", {
      tool: "codexCli",
      line: "npm ERR! 403",
      progress: false,
    }),
  );
  await act(async () => machine.finish("安装失败:npm 退出码 1"));

  expect((await screen.findByRole("alert")).textContent).toBe("安装失败:npm 退出码 1");
  expect(screen.getByRole("log").textContent).toBe("npm ERR! 403");
  expect(screen.getByRole("button", { name: /^安装日志\s*收起终端/ })).toBeTruthy();
  expect(cliRow().dataset.check).toBe("warn");
  expect(within(cliRow()).getByRole("button", { name: "一键安装" })).toHaveProperty(
    "disabled",
    false,
  );

  await user.click(screen.getByRole("button", { name: /收起终端/ }));
  expect(screen.queryByRole("log")).toBeNull();
  expect(screen.getByRole("button", { name: /查看终端/ })).toBeTruthy();
});

test("while another tool installs, the CLI waits its turn", async () => {
  missingCli();
  act(() => useInstallingTool.setState("node", true));
  renderInFrame(<EnvironmentCard />);
  await screen.findByText("未检测到；可在此安装后通过终端使用。");
  expect(within(cliRow()).getByRole("button", { name: "一键安装" })).toHaveProperty(
    "disabled",
    true,
  );
  expect(within(cliRow()).getByRole("button", { name: "去官网安装" })).toHaveProperty(
    "disabled",
    false,
  );
});
