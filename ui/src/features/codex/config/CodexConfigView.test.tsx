import { cleanup, screen, waitFor, within } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
import { CodexConfigView } from "./CodexConfigView";
import { SNAPSHOT } from "./testing/snapshot";

const gateway = (port: number) => ({ running: true, port, upstreamConfigured: true });
const MODEL_MENU = {
  models: [{ id: "gpt-5", name: "GPT-5", defaultEffort: "medium", efforts: ["low", "high"] }],
  current: {},
};

it.each([
  [4610, "当前是 Pelmora 配置"],
  [4700, "当前不是 Pelmora 配置"],
])("with the gateway on port %i says %s", async (port, status) => {
  fakeBridge.handle("read_codex_config_snapshot", () => SNAPSHOT);
  fakeBridge.handle("codex_proxy_status", () => gateway(port));
  renderInFrame(<CodexConfigView />);
  expect(await screen.findByText(status)).toBeTruthy();
  expect(screen.getByText("本机高速通道")).toBeTruthy();
  expect(screen.getByText(/先把请求发到本机 127\.0\.0\.1:4610/)).toBeTruthy();
});

it("gives the context window in the sizes the context window page uses", async () => {
  const model = { ...SNAPSHOT.digest.model, contextWindow: 1_000_000, autoCompactLimit: 900_000 };
  fakeBridge.handle("read_codex_config_snapshot", () => ({
    ...SNAPSHOT,
    digest: { ...SNAPSHOT.digest, model },
  }));
  fakeBridge.handle("codex_proxy_status", () => gateway(4610));
  renderInFrame(<CodexConfigView />);
  expect(await screen.findByText("1M")).toBeTruthy();
  expect(screen.getByText("900K")).toBeTruthy();
  expect(screen.getByText(/已超过标准计费档\(272K\)/)).toBeTruthy();
});

it("shows the masked file with its line marks and opens the editor from it", async () => {
  fakeBridge.handle("read_codex_config_snapshot", () => ({
    ...SNAPSHOT,
    config: {
      ...SNAPSHOT.config,
      content: "a = 1\n\nb = 2\n",
      lineMarks: [{ line: 3, level: "mismatch" }],
    },
  }));
  fakeBridge.handle("codex_proxy_status", () => gateway(4610));
  fakeBridge.handle("read_codex_config_editor", () => ({
    path: SNAPSHOT.config.path,
    exists: true,
    content: "a = 1\n",
    expectedHash: "h",
  }));
  const { user } = renderInFrame(<CodexConfigView />);
  await user.click(await screen.findByRole("button", { name: /配置文件原文/ }));
  expect(screen.getByText("b = 2").closest("[data-mark]")?.getAttribute("data-mark")).toBe(
    "mismatch",
  );
  expect(screen.getByText("文件不存在。")).toBeTruthy();

  await user.click(screen.getByRole("button", { name: "编辑 config.toml" }));
  const dialog = await screen.findByRole("dialog");
  expect(
    await within(dialog).findByRole("textbox", { name: "config.toml 原文编辑区" }),
  ).toBeTruthy();
});

it("names the default model by its option before anything is edited", async () => {
  fakeBridge.handle("read_codex_config_snapshot", () => SNAPSHOT);
  fakeBridge.handle("codex_proxy_status", () => gateway(4610));
  fakeBridge.handle("tessary_codex_models", () => MODEL_MENU);
  renderInFrame(<CodexConfigView />);
  expect(await screen.findByText("GPT-5")).toBeTruthy();
});

it("gives the copied mark to the last copy only, and copies no file that is not there", async () => {
  fakeBridge.handle("read_codex_config_snapshot", () => SNAPSHOT);
  fakeBridge.handle("codex_proxy_status", () => gateway(4610));
  const { user } = renderInFrame(<CodexConfigView />);
  await user.click(await screen.findByRole("button", { name: /配置文件原文/ }));
  const [config, auth] = screen.getAllByRole<HTMLButtonElement>("button", { name: "复制" });
  // auth.json is missing in this snapshot.
  expect([config!.disabled, auth!.disabled]).toEqual([false, true]);

  await user.click(screen.getByRole("button", { name: "复制全部" }));
  expect(await screen.findByRole("button", { name: "已复制" })).toBeTruthy();
  await user.click(config!);
  await waitFor(() => expect(screen.getByRole("button", { name: "复制全部" })).toBeTruthy());
  expect(screen.getAllByRole("button", { name: "已复制" })).toHaveLength(1);
  expect(await navigator.clipboard.readText()).toBe(SNAPSHOT.config.content);
});

it("changes the default effort with the values it was read with", async () => {
  fakeBridge.handle("read_codex_config_snapshot", () => SNAPSHOT);
  fakeBridge.handle("codex_proxy_status", () => gateway(4610));
  fakeBridge.handle("tessary_codex_models", () => MODEL_MENU);
  fakeBridge.handle("set_codex_model_defaults", () => true);
  const { user } = renderInFrame(<CodexConfigView />);
  await user.click(await screen.findByRole("button", { name: "修改默认思考强度" }));
  const save = await screen.findByRole<HTMLButtonElement>("button", { name: "保存" });
  expect(save.disabled).toBe(true);
  await user.click(await screen.findByRole("combobox", { name: "默认思考强度" }));
  await user.click(await screen.findByRole("option", { name: "high" }));
  await user.click(save);
  await expect
    .poll(() => fakeBridge.callsOf("set_codex_model_defaults"))
    .toEqual([
      {
        selection: { model: "gpt-5", effort: "high" },
        expected: { model: "gpt-5", effort: null },
        expectedProvider: "pelmora",
      },
    ]);
});

it("restores the sign-in configuration only once it is acknowledged, and reads the files again", async () => {
  let reads = 0;
  fakeBridge.handle("read_codex_config_snapshot", () => {
    reads += 1;
    return SNAPSHOT;
  });
  fakeBridge.handle("codex_proxy_status", () => gateway(4610));
  const reset = vi.fn(() => Promise.resolve(true));
  const { user } = renderInFrame(<CodexConfigView onResetToOfficial={reset} />);
  const section = await screen.findByRole("region", { name: "恢复登录配置" });
  await user.click(within(section).getByRole("button", { name: "恢复登录配置" }));
  const dialog = await screen.findByRole("dialog");
  expect(within(dialog).getByText("中转线路配置段（pelmora）")).toBeTruthy();
  expect(within(dialog).getByText("2 条项目目录信任记录")).toBeTruthy();
  // A code that this version has no words for is shown as it is.
  expect(within(dialog).getByText("futureThing")).toBeTruthy();
  const confirm = within(dialog).getByRole<HTMLButtonElement>("button", { name: "确认恢复" });
  expect(confirm.disabled).toBe(true);
  await user.click(within(dialog).getByRole("checkbox"));
  const before = reads;
  await user.click(confirm);
  expect(reset).toHaveBeenCalledOnce();
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  await waitFor(() => expect(reads).toBeGreaterThan(before));
});

it("offers no restore where nothing of ours is left, nor for a file it cannot read", async () => {
  const clean = { ...SNAPSHOT.digest.reset, available: false, removes: [] };
  fakeBridge.handle("read_codex_config_snapshot", () => ({
    ...SNAPSHOT,
    digest: { ...SNAPSHOT.digest, reset: clean },
  }));
  fakeBridge.handle("codex_proxy_status", () => gateway(4610));
  renderInFrame(<CodexConfigView onResetToOfficial={() => Promise.resolve(true)} />);
  expect(await screen.findByText("本机当前没有 Pelmora 写入的配置,无需恢复。")).toBeTruthy();
  const section = screen.getByRole("region", { name: "恢复登录配置" });
  expect(
    within(section).getByRole<HTMLButtonElement>("button", { name: "恢复登录配置" }).disabled,
  ).toBe(true);
  cleanup();
  fakeBridge.handle("read_codex_config_snapshot", () => ({
    ...SNAPSHOT,
    digest: { ...SNAPSHOT.digest, parsed: false },
  }));
  renderInFrame(<CodexConfigView onResetToOfficial={() => Promise.resolve(true)} />);
  expect(await screen.findByText(/config.toml 暂时无法解析/)).toBeTruthy();
  expect(screen.queryByRole("region", { name: "恢复登录配置" })).toBeNull();
});
