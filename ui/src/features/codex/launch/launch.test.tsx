import { screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { DialogHost } from "@/frame/dialogs";
import { renderInFrame } from "@/frame/testing/render";
import { type HostPreference, type Inventory, resolveHost, useCodexHost } from "../host";
import { CodexHostMenu } from "./CodexHostMenu";
import { CodexHeaderLauncher, CodexLauncherNotices } from "./HeaderLauncher";
import { useOpenFailure } from "./openApp";

describe("the host", () => {
  const cases: [HostPreference, Inventory, string, boolean, boolean][] = [
    // preference, inventory, host, steppedAside, switchable
    ["auto", {}, "app", false, false],
    ["auto", { appInstalled: false, cliInstalled: true }, "cli", false, true],
    ["auto", { appInstalled: true, cliInstalled: false }, "app", false, false],
    ["app", { appInstalled: false, cliInstalled: true }, "cli", true, true],
    ["app", { appInstalled: false, cliInstalled: false }, "app", false, true],
    ["app", { cliInstalled: true }, "app", false, true],
    ["cli", { appInstalled: true, cliInstalled: false }, "app", true, true],
    ["cli", { appInstalled: true }, "cli", false, true],
  ];
  it.each(cases)("%s with %o is %s", (preference, inventory, host, steppedAside, switchable) => {
    expect(resolveHost(preference, inventory)).toEqual({
      host,
      preference,
      steppedAside,
      switchable,
    });
  });
});

describe("the host menu", () => {
  it("says that the app stands in for a missing CLI, and switches at a choice", async () => {
    fakeBridge.handle("set_codex_host", () => null);
    useCodexHost.setState(resolveHost("cli", { appInstalled: true, cliInstalled: false }));
    const { user, container } = renderInFrame(
      <CodexHostMenu resolution={useCodexHost.getState()} />,
    );
    const wording =
      "未检测到您选择的 Codex CLI，当前暂时使用 ChatGPT。请安装 Codex CLI，或切换回已安装的工具。";
    const chip = screen.getByRole("button", { name: wording });
    expect(container.querySelector("[data-mark=stepped-aside]")).not.toBeNull();

    await user.click(chip);
    const menu = await screen.findByRole("menu");
    const items = within(menu).getAllByRole("menuitemradio");
    expect(items.map((item) => [item.textContent, item.getAttribute("aria-checked")])).toEqual([
      ["ChatGPT", "true"],
      ["Codex CLI", "false"],
    ]);
    expect(within(menu).getByText("选择主要工具，优先使用其入口与程序路径。两者均受支持。"));

    await user.click(items[0]!);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(localStorage.getItem("pelmora.codexHost")).toBe("app");
    expect(useCodexHost.getState()).toMatchObject({ host: "app", steppedAside: false });
  });

  it("is absent while there is nothing to choose", () => {
    const { container } = renderInFrame(
      <CodexHostMenu resolution={resolveHost("auto", { appInstalled: true })} />,
    );
    expect(container.innerHTML).toBe("");
  });
});

describe("the launch button", () => {
  beforeEach(() => {
    useCodexHost.setState(resolveHost("app", { appInstalled: true, cliInstalled: true }));
    fakeBridge.handle("detect_codex_app", () => ({
      supported: true,
      installed: true,
      version: "26.3.1",
      build: 7,
    }));
    fakeBridge.handle("check_codex_app_update", () => ({ updateAvailable: false }));
    fakeBridge.handle("codex_cli_status", () => ({ installed: true, version: "0.154.0" }));
    useOpenFailure.setState(null, true);
  });

  const noUpgrade = () => ({ upgrade: null, dialog: null });
  const renderHeader = () =>
    renderInFrame(
      <>
        <CodexHeaderLauncher useUpgrade={noUpgrade} />
        <CodexLauncherNotices />
        <DialogHost />
      </>,
    );

  it("offers a running app a restart, or just to bring it forward", async () => {
    fakeBridge.handle("codex_app_running", () => true);
    fakeBridge.handle("open_codex_app", () => null);
    const { user } = renderHeader();
    await user.click(
      await screen.findByRole("button", { name: "打开 ChatGPT 本机当前版本 26.3.1" }),
    );
    const prompt = await screen.findByRole("dialog", { name: "重启 ChatGPT" });
    expect(prompt.textContent).toContain("ChatGPT 已在运行。需重启后才会应用最新的中转配置");
    await user.click(within(prompt).getByRole("button", { name: "仅切换到 ChatGPT" }));
    await expect.poll(() => fakeBridge.callsOf("open_codex_app").length).toBe(1);
    expect(fakeBridge.callsOf("restart_codex_app")).toEqual([]);
  });

  it("opens an app that does not run, and tells below the header why it did not open", async () => {
    fakeBridge.handle("codex_app_running", () => {
      throw "无法确认";
    });
    fakeBridge.handle("open_codex_app", () => {
      throw "启动失败: 找不到应用";
    });
    const { user } = renderHeader();
    await user.click(await screen.findByRole("button", { name: /^打开 ChatGPT/ }));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "启动失败: 找不到应用");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("installs a missing app, or names the host that stands in for it", async () => {
    fakeBridge.handle("detect_codex_app", () => ({ supported: true, installed: false }));
    fakeBridge.handle("codex_cli_status", () => ({ installed: false, version: null }));
    const { user, unmount } = renderHeader();
    expect(await screen.findByRole("button", { name: "安装 ChatGPT 本机尚未安装" })).toBeTruthy();
    unmount();

    fakeBridge.handle("codex_cli_status", () => ({ installed: true, version: "0.154.0" }));
    renderHeader();
    const cli = await screen.findByRole("button", { name: "打开 Codex CLI 本机当前版本 0.154.0" });
    const notice = within(screen.getByRole("status"));
    notice.getByText(
      "未检测到您选择的 ChatGPT，当前暂时使用 Codex CLI。请安装 ChatGPT，或切换回已安装的工具。",
    );
    notice.getByRole("button", { name: "安装 ChatGPT" });
    await user.click(cli);
    expect(await screen.findByRole("dialog", { name: "打开 Codex CLI" })).toBeTruthy();
  });
});
