import { screen, within } from "@testing-library/react";
import { expect, it } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { renderInFrame } from "@/frame/testing/render";
import { CodexConfigView } from "./CodexConfigView";
import { SNAPSHOT } from "./testing/snapshot";

const gateway = (port: number) => ({ running: true, port, upstreamConfigured: true });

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

it("changes the default effort with the values it was read with", async () => {
  fakeBridge.handle("read_codex_config_snapshot", () => SNAPSHOT);
  fakeBridge.handle("codex_proxy_status", () => gateway(4610));
  fakeBridge.handle("tessary_codex_models", () => ({
    models: [{ id: "gpt-5", name: "GPT-5", defaultEffort: "medium", efforts: ["low", "high"] }],
    current: {},
  }));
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
        selection: { model: "gpt-5", reasoningEffort: "high" },
        expected: { model: "gpt-5", reasoningEffort: null },
        expectedProvider: "pelmora",
      },
    ]);
});
