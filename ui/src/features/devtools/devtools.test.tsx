import { act, screen } from "@testing-library/react";
import { expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
import type { InstallLogLine } from "./commands";
import { InstallLog } from "./InstallLog";
import { LOG_LIMIT, mergeLogLine, percentFor, stageLabel } from "./installer";
import { useDevToolInstaller } from "./useDevToolInstaller";

const line = (text: string, progress = false): InstallLogLine => ({
  tool: "codexCli",
  line: text,
  progress,
});

test("progress lines give way to the next progress line, and the log keeps the newest lines", () => {
  let lines: InstallLogLine[] = [];
  for (const next of [line("a"), line("10%", true), line("50%", true), line("90%", true)]) {
    lines = mergeLogLine(lines, next);
  }
  expect(lines.map((l) => l.line)).toEqual(["a", "90%"]);
  lines = mergeLogLine(lines, line("done"));
  expect(lines.map((l) => l.line)).toEqual(["a", "90%", "done"]);
  lines = mergeLogLine(lines, line("next"));
  expect(lines.map((l) => l.line)).toEqual(["a", "90%", "done", "next"]);

  let full: InstallLogLine[] = [];
  for (let i = 1; i <= LOG_LIMIT + 1; i++) full = mergeLogLine(full, line(String(i)));
  expect(full).toHaveLength(LOG_LIMIT);
  expect(full[0]?.line).toBe("2");
});

test("the stage and percentage belong to the tool that installs", () => {
  const download = { tool: "codexCli", stage: "download", percent: 42, step: "" };
  expect(percentFor("codexCli", "codexCli", download)).toBe(42);
  expect(percentFor("codexCli", null, download)).toBeNull();
  expect(percentFor("node", "node", download)).toBeNull();
  expect(percentFor("codexCli", "codexCli", { ...download, stage: "install" })).toBeNull();
  const cases = [
    ["codexCli", { ...download, stage: "done" }, "dev.install.done"],
    ["codexCli", download, "dev.install.stepScript"],
    ["node", { ...download, tool: "node", step: "script" }, "dev.install.stepScript"],
    ["node", { ...download, tool: "node" }, "dev.install.installing"],
    ["node", { ...download, stage: "done" }, "dev.install.installing"],
  ] as const;
  for (const [tool, progress, key] of cases) expect(stageLabel(tool, progress)).toBe(key);
});

function Installer({ tool }: { tool: string }) {
  const installer = useDevToolInstaller();
  return (
    <section aria-label={tool}>
      <button type="button" onClick={() => void installer.installTool(tool)}>
        安装 {tool}
      </button>
      <p>percent:{installer.percentFor(tool) ?? "none"}</p>
      <p>stage:{installer.stageLabel(tool)}</p>
      {installer.error && <p role="alert">{installer.error}</p>}
      <InstallLog installer={installer} />
    </section>
  );
}

test("one installation at a time; the screen follows only its own tool's events", async () => {
  let finish = (_failure?: string) => {};
  fakeBridge.handle("dev_tools_status", () => ({ codex: { installed: false, applied: false } }));
  fakeBridge.handle(
    "install_dev_tool",
    () =>
      new Promise<void>((done, fail) => (finish = (failure) => (failure ? fail(failure) : done()))),
  );
  const { user } = renderInFrame(
    <>
      <Installer tool="codexCli" />
      <Installer tool="node" />
    </>,
  );
  await user.click(screen.getByText("安装 codexCli"));
  await screen.findByText("等待输出…");
  act(() => {
    fakeBridge.emit("dev-tool-install", {
      tool: "codexCli",
      stage: "download",
      percent: 30,
      step: "",
    });
    fakeBridge.emit("dev-tool-install", { tool: "node", stage: "download", percent: 99, step: "" });
    fakeBridge.emit("dev-tool-install-log", line("正在下载"));
    fakeBridge.emit("dev-tool-install-log", { tool: "node", line: "别的工具", progress: false });
  });
  expect(screen.getByText("percent:30")).toBeDefined();
  expect(screen.getByText("正在下载")).toBeDefined();
  expect(screen.queryByText("别的工具")).toBeNull();

  await user.click(screen.getByText("安装 node"));
  expect((await screen.findByRole("alert")).textContent).toBe(
    "已有安装任务进行中,请等它完成后再试",
  );
  expect(fakeBridge.callsOf("install_dev_tool")).toEqual([{ tool: "codexCli" }]);
  expect(screen.getByText("percent:30")).toBeDefined();

  await act(async () => finish("当前平台暂不支持一键安装,请点「去官网安装」手动安装"));
  expect((await screen.findAllByRole("alert")).map((a) => a.textContent)).toContain(
    "当前平台暂不支持一键安装,请点「去官网安装」手动安装",
  );
  // After a failure the log stays; the progress is gone.
  expect(screen.getByText("正在下载")).toBeDefined();
  expect(screen.getAllByText("percent:none")).toHaveLength(2);
});
